/*
 * Guards the standard streams, then hands over to run for the exit status.
 */
#include "cli/run.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
    quentar::platform::protectStandardStreams();
    return quentar::run(argc, argv);
}
