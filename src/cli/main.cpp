#include "cli/run.h"

int main(int argc, char** argv) { return quentar::run(argc, argv); }
