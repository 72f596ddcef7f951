#include "Dyx/ui/StationEditors.h"

std::unique_ptr<IStationEditors> MakeStationEditors() { return std::make_unique<CNoStationEditors>(); }
