// The implode compressor's state record, its constants and its callback types.
//
// The caller allocates one `ImplodeState` as the compressor's work area; nothing else is
// allocated while a stream is made. Its field order is part of the format's exactness: the
// match search compares strings that may run past the end of `window`, and those bytes are
// then the first bytes of `positionList`, which must lie directly behind it, low byte of each
// entry first. The helpers at the end give that byte view.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/format/little_endian.h"

namespace quentar::compress {

// Literal modes: 8-bit literals, or literals coded by the ASCII code table.
inline constexpr std::uint32_t IMPLODE_BINARY = 0;
inline constexpr std::uint32_t IMPLODE_ASCII = 1;

// Results of implodeCompress.
inline constexpr std::uint32_t IMPLODE_OK = 0;
inline constexpr std::uint32_t IMPLODE_ERROR_DICT_SIZE = 1;
inline constexpr std::uint32_t IMPLODE_ERROR_MODE = 2;

// Symbols 0-255 are literal bytes, 256 + (L - 2) the match length L; 773 ends the stream.
inline constexpr std::uint32_t SYMBOL_COUNT = 774;
inline constexpr std::uint32_t END_OF_STREAM = 773;
inline constexpr std::uint32_t MIN_MATCH = 2;
inline constexpr std::uint32_t MAX_MATCH = 516;

// The input is read in blocks of 4096 bytes; the window holds two blocks plus the lookahead.
inline constexpr std::uint32_t BLOCK_SIZE = 4096;
inline constexpr std::uint32_t WINDOW_SIZE = 2 * BLOCK_SIZE + MAX_MATCH;  // 8708
inline constexpr std::uint32_t PAIR_HASH_COUNT = 2304;                    // hashes are 0..2295
inline constexpr std::uint32_t OUTPUT_FLUSH_SIZE = 2048;
inline constexpr std::uint32_t OUTPUT_BUFFER_SIZE = OUTPUT_FLUSH_SIZE + 2;

// Delivers up to *count bytes into `buffer`; returns how many, 0 at the end of the input.
using ImplodeReadFn = std::uint32_t (*)(unsigned char* buffer, std::uint32_t* count, void* param);
// Takes *count bytes from `buffer`.
using ImplodeWriteFn = void (*)(const unsigned char* buffer, std::uint32_t* count, void* param);

// The match finder's own index (see implode_match.h). It follows the format's fields, so that
// positionList stays directly behind window, and it is no part of any stream's bytes. Each
// position is linked to the one before it with the same first 2 bytes (exactly), and with the
// same hash of its first 3 and of its first 4 bytes. The links hold the distance back and are
// indexed by window offset, so that a walk's step is one load and a subtraction; a slide moves
// them down with the window. A block's positions are all linked when it starts: a search only
// walks back from its own position, so the links of positions after it do no harm. The tables
// that make the links hold the latest position of each pair and hash as an absolute position:
// window offset + 1 + `base` (0 or anything up to `base`: none), by its low 16 bits. A slide
// raises `base` by 4096 instead of lowering every entry, and a new stream on a kept work area
// raises it past everything the last stream stored, so nothing has to be cleared for each
// stream. The 3- and 4-byte tables are kept within 65536 of every position linked with them:
// entries at or below `base` are set to `base` itself once base has moved 32768 past `swept`
// (see sweepIndex), so their links are exact; a walk stops once it passes the farthest
// possible source. The pair table is not swept: its links may be wrong once their entry is
// old, and a walk checks the bytes where a pair link leads. The runs of equal bytes are
// followed only up to the position a search needs them for, and their table keeps whole
// positions, with links indexed by offset modulo 4096: a run's end is recorded only once a
// search has reached it. `candidates` is a search's scratch.
inline constexpr std::uint32_t TRIPLE_HASH_COUNT = 4096;
inline constexpr std::uint32_t QUAD_HASH_COUNT = 16384;
inline constexpr std::uint32_t LINK_COUNT = 4096;
inline constexpr std::uint32_t RUN_PAIR_HASH_COUNT = 4096;

// The tables' positions are brought back down (below 65536) once base reaches this, long
// before base + 8709 could pass 32 bits.
inline constexpr std::uint32_t INDEX_REBASE_FROM = 0x80000000u;

struct MatchIndex {
    std::uint32_t started;      // 0 on a fresh index
    std::uint32_t base;         // the tables hold window offset + 1 + base
    std::uint32_t nextInsert;   // window offset of the next position to link
    std::uint32_t sourceStart;  // window offset of this block's first possible source
    std::uint32_t runNext;      // window offset of the next position whose run is followed
    std::uint32_t runStart;     // where the run of equal bytes up to runNext - 1 began
    std::uint32_t swept;        // base when the 3- and 4-byte tables were last swept
    // By the first 2 bytes, the latest linked position.
    std::uint16_t pairLast[65536];
    std::uint16_t tripleLast[TRIPLE_HASH_COUNT];
    std::uint16_t quadLast[QUAD_HASH_COUNT];
    // Ends of runs of 4 or more equal bytes (the offset of the first byte after the run): the
    // latest by the run's byte, and by that byte and the one ending the run.
    std::uint32_t runLast[256];
    std::uint32_t runPairLast[RUN_PAIR_HASH_COUNT];
    std::uint16_t pairLink[WINDOW_SIZE];  // the distance back less 1: 1..65536
    std::uint16_t tripleLink[WINDOW_SIZE];
    std::uint16_t quadLink[WINDOW_SIZE];
    std::uint16_t runLink[LINK_COUNT];  // by run end, along runLast and runPairLast
    std::uint16_t runPairLink[LINK_COUNT];
    std::uint16_t runLength[LINK_COUNT];
    std::uint16_t candidates[LINK_COUNT];  // scratch of one search
};

struct ImplodeState {
    std::uint32_t matchDistance;  // of the last successful search: cur - source - 1
    std::uint32_t lowDistanceBits;
    std::uint32_t literalMode;
    std::uint32_t dictionarySize;
    std::uint8_t distanceBits[64];
    std::uint8_t distanceCodes[64];
    std::uint8_t symbolBits[SYMBOL_COUNT];    // flag bit included
    std::uint16_t symbolCodes[SYMBOL_COUNT];  // sent from bit 0 up
    void* callbackParam;
    ImplodeReadFn readInput;
    ImplodeWriteFn writeOutput;
    std::uint16_t pairBucketStart[PAIR_HASH_COUNT];
    std::uint8_t outputBuffer[OUTPUT_BUFFER_SIZE];
    std::uint8_t window[WINDOW_SIZE];
    std::uint16_t positionList[WINDOW_SIZE];  // kept low byte first, see positionListStore
    MatchIndex index;
};

// The search reads window offsets 8708 + 2n and 8709 + 2n as the low and high byte of
// positionList[n]; that needs the two arrays back to back with nothing in between.
static_assert(offsetof(ImplodeState, positionList) == offsetof(ImplodeState, window) + WINDOW_SIZE,
              "positionList must directly follow window");

// Bytes of the window and of what follows it, as one run of bytes through the record's object
// representation. Offsets up to WINDOW_SIZE + 2 * WINDOW_SIZE - 1 are inside the record.
inline unsigned char* windowBytes(ImplodeState& state) {
    return reinterpret_cast<unsigned char*>(&state) + offsetof(ImplodeState, window);
}
inline const unsigned char* windowBytes(const ImplodeState& state) {
    return reinterpret_cast<const unsigned char*>(&state) + offsetof(ImplodeState, window);
}

// positionList entries are stored byte by byte, low byte first, whatever the host's order, so
// that the bytes a search reads past the window are the same on every machine.
inline void positionListStore(ImplodeState& state, std::uint32_t index, std::uint32_t value) {
    storeU16(windowBytes(state) + WINDOW_SIZE + 2 * index, static_cast<std::uint16_t>(value));
}
inline std::uint32_t positionListLoad(const ImplodeState& state, std::uint32_t index) {
    return loadU16(windowBytes(state) + WINDOW_SIZE + 2 * index);
}

}  // namespace quentar::compress
