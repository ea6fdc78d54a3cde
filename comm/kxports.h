// The host links' fixed ports (VXI-11 on TCP 1024 and 1025 with the portmapper,
// discovery on UDP 9998) belong to the host. A unit always uses them; under a
// scratch root, where several firmware processes may run side by side, only
// when the environment asks with KX_FIXED_PORTS=1 - otherwise free ports.
#pragma once

bool kx_fixedPortsWanted();
