// Writes the C API's test archive and what examples/c/list_archive prints for it, for the
// install test: example_fixture DIR makes DIR/example.mpq and DIR/expected.txt.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/api/api_archive.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: example_fixture DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const quentar::testing::ApiArchive archive = quentar::testing::makeApiArchive();
    std::ofstream mpq(dir + "/example.mpq", std::ios::binary);
    mpq.write(reinterpret_cast<const char*>(archive.bytes.data()),
              static_cast<std::streamsize>(archive.bytes.size()));
    std::ofstream expected(dir + "/expected.txt", std::ios::binary);
    expected << quentar::testing::exampleListing(archive, "Units\\Footman.txt");
    mpq.close();
    expected.close();
    return mpq.good() && expected.good() ? 0 : 1;
}
