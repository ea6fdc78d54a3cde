// The XML capability report of DIAGnostic[:CONFiguration]?: one element per
// feature group whose attributes say which operations the model installs and how
// they are set, asked from the operation table at the moment of the query.
#pragma once

inline constexpr const char* KX_XML_CONFIG_FILE = "/media/ram/HW_options_configuration.xml";

// Builds the report and saves it to KX_XML_CONFIG_FILE. 1 when written, 0 when
// the file could not be created or saving it failed.
int writeXMLFile(void);
