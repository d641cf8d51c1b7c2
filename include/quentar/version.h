/* The library's version, for C and C++ alike. The numbers follow the companion program's:
 * a new minor version adds, a new major version may change what a program relies on (the
 * shared library's SONAME carries the major version). */
#ifndef QUENTAR_VERSION_H
#define QUENTAR_VERSION_H

#define QUENTAR_VERSION_MAJOR 1
#define QUENTAR_VERSION_MINOR 3
#define QUENTAR_VERSION_PATCH 0
#define QUENTAR_VERSION_STRING "1.3.0"
/* major * 10000 + minor * 100 + patch: 10300 for 1.3.0, for comparisons in #if. */
#define QUENTAR_VERSION_NUMBER \
    (QUENTAR_VERSION_MAJOR * 10000 + QUENTAR_VERSION_MINOR * 100 + QUENTAR_VERSION_PATCH)

#endif
