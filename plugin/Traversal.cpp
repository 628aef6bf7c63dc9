#include "Traversal.h"

bool choose_simprep(ProMdl*, VisitContext*) { return true; }

void CreoPlugin::export_top_model(ProMdl*, int, VisitContext*, std::string) {}
