/*
 * Starts the program by passing the command line to RunDyx.
 */
#include "Dyx/ui/station/DyxApp.h"

int main(int argc, char** argv) { return RunDyx(argc, argv); }
