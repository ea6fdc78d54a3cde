#include "tree/scpi_tree_roots.h"

#include <cstdio>

#include "tree/scpi_parser.h"
#include "tree/scpi_tree.h"
#include "tree/scpi_tree_common.h"
#include "tree/scpi_tree_diag_controller.h"
#include "tree/scpi_tree_diag_fs.h"
#include "tree/scpi_tree_diag_service.h"
#include "tree/scpi_tree_diagnostic.h"
#include "tree/scpi_tree_measure.h"
#include "tree/scpi_tree_memory.h"
#include "tree/scpi_tree_source_am.h"
#include "tree/scpi_tree_source_fm.h"
#include "tree/scpi_tree_source_freq.h"
#include "tree/scpi_tree_source_ilsvor.h"
#include "tree/scpi_tree_source_lfo.h"
#include "tree/scpi_tree_source_other.h"
#include "tree/scpi_tree_source_pm.h"
#include "tree/scpi_tree_source_power.h"
#include "tree/scpi_tree_source_pulm.h"
#include "tree/scpi_tree_source_rosc.h"
#include "tree/scpi_tree_source_sweep.h"
#include "tree/scpi_tree_system.h"

namespace {

// First part: the common commands, then CALCulate ... SENSe and last the
// implied [SOURce<n>] branch, which must close the first part or the frame never
// reaches the second part. Its groups join it as tables of their own, and the
// tables of the roots not built yet join here.
const scpi_tree& firstPart()
{
    static const scpi_tree tree{
        scpi_tree_commonRows(),
        scpi_tree_calculateRows(),
        scpi_tree_configureRows(),
        scpi_tree_measureRows(),
        scpi_tree_diagnosticRows(),
        scpi_tree_diagControllerRows(),
        scpi_tree_diagFsRows(),
        scpi_tree_diagServiceRows(),
        scpi_tree_displayRows(),
        scpi_tree_memoryRows(),
        scpi_tree_outputRows(),
        scpi_tree_senseRows(),
        scpi_tree_sourceFrequencyRows(),
        scpi_tree_sourcePhaseRows(),
        scpi_tree_sourcePowerRows(),
        scpi_tree_sourceAmRows(),
        scpi_tree_sourceFmRows(),
        scpi_tree_sourcePmRows(),
        scpi_tree_sourcePulmRows(),
        scpi_tree_sourceLfoRows(),
        scpi_tree_sourceRoscRows(),
        scpi_tree_sourceSweepRows(),
        scpi_tree_sourceIlsVorRows(),
        scpi_tree_sourceOtherRows(),
    };
    return tree;
}

// Second part, tried when the implied [SOURce<n>] found nothing: STATus ... THIS,
// then the old-style words on the raw unit.
const scpi_tree& secondPart()
{
    static const scpi_tree tree{
        scpi_tree_statusRows(), scpi_tree_systemRows(), scpi_tree_unitRows(),
        scpi_tree_abortRows(),  scpi_tree_initRows(),   scpi_tree_testRows(),
        scpi_tree_triggerRows(), scpi_tree_thisRows(),  scpi_tree_oldStyleRows(),
    };
    return tree;
}

}  // namespace

void scpi_tree_install()
{
    for (const scpi_tree* t : {&firstPart(), &secondPart()}) {
        for (const std::string& problem : t->problems())
            std::fprintf(stderr, "scpi_tree_install(): %s\n", problem.c_str());
    }
    scpi_parser_setTree(&firstPart(), &secondPart());
}
