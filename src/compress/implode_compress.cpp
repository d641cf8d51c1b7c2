#include "compress/implode_compress.h"

#include <cstring>

#include "compress/implode_codes.h"
#include "compress/implode_match.h"

namespace quentar::compress {

namespace {

// Decision constants of the token choice.
constexpr std::uint32_t FAR_PAIR_DISTANCE = 256;  // a length-2 match needs a distance below
constexpr std::uint32_t TAKE_AT_ONCE = 8;         // matches this long skip the lazy test
constexpr std::uint32_t LAZY_NEAR_DISTANCE = 128;

inline void emitLiteral(ImplodeState& state, std::uint32_t byte) {
    writeBits(state, state.symbolBits[byte], state.symbolCodes[byte]);
}

inline void emitMatch(ImplodeState& state, std::uint32_t length, std::uint32_t distance) {
    const std::uint32_t symbol = length + 254;
    writeBits(state, state.symbolBits[symbol], state.symbolCodes[symbol]);
    // A length-2 match has the short form: 2 low bits.
    const std::uint32_t lowBits = length == 2 ? 2 : state.lowDistanceBits;
    const std::uint32_t high = distance >> lowBits;
    writeBits(state, state.distanceBits[high], state.distanceCodes[high]);
    writeBits(state, lowBits, distance & ((1u << lowBits) - 1));
}

// Fills the block's input area at window offset D + 516 with up to 4096 bytes. A reader may
// deliver fewer bytes than asked for; it is asked again until the block is full or it says
// the input has ended (and is then never asked again).
std::uint32_t gatherBlock(ImplodeState& state, bool& ended) {
    unsigned char* input = windowBytes(state) + state.dictionarySize + MAX_MATCH;
    std::uint32_t total = 0;
    while (total < BLOCK_SIZE) {
        const std::uint32_t wanted = BLOCK_SIZE - total;
        std::uint32_t count = wanted;
        std::uint32_t delivered = state.readInput(input + total, &count, state.callbackParam);
        if (delivered == 0) {
            ended = true;
            break;
        }
        total += delivered < wanted ? delivered : wanted;  // never more than asked for
    }
    return total;
}

}  // namespace

std::uint32_t implodeCompress(ImplodeReadFn readInput, ImplodeWriteFn writeOutput,
                              ImplodeState* work, void* param, const std::uint32_t* literalMode,
                              const std::uint32_t* dictionarySize) {
    const std::uint32_t mode = *literalMode;
    const std::uint32_t dictionary = *dictionarySize;
    std::uint32_t lowDistanceBits;
    switch (dictionary) {
        case 1024: lowDistanceBits = 4; break;
        case 2048: lowDistanceBits = 5; break;
        case 4096: lowDistanceBits = 6; break;
        default: return IMPLODE_ERROR_DICT_SIZE;
    }
    if (mode != IMPLODE_BINARY && mode != IMPLODE_ASCII) {
        return IMPLODE_ERROR_MODE;
    }

    // The search reads window bytes that no input has reached (near the end of the input, up
    // to 515 bytes past it). With the work area cleared they are zero bytes, and the same
    // input always gives the same stream.
    std::memset(static_cast<void*>(work), 0, sizeof *work);
    ImplodeState& state = *work;
    state.readInput = readInput;
    state.writeOutput = writeOutput;
    state.callbackParam = param;
    state.literalMode = mode;
    state.dictionarySize = dictionary;
    state.lowDistanceBits = lowDistanceBits;
    state.lowDistanceMask = (1u << lowDistanceBits) - 1;
    buildSymbolTables(state);
    compressBlocks(state);
    return IMPLODE_OK;
}

void compressBlocks(ImplodeState& state) {
    const std::uint32_t dictionary = state.dictionarySize;
    const unsigned char* w = windowBytes(state);

    state.outputBuffer[0] = static_cast<std::uint8_t>(state.literalMode);
    state.outputBuffer[1] = static_cast<std::uint8_t>(state.lowDistanceBits);
    state.outputCount = 2;
    std::memset(state.outputBuffer + 2, 0, OUTPUT_BUFFER_SIZE - 2);
    state.pendingBits = 0;

    // cur is the next position to code. The first input byte lies at D + 516, with the
    // dictionary's reach below it and the lookahead area above the block.
    std::uint32_t cur = dictionary + MAX_MATCH;
    for (std::uint32_t block = 0;; ++block) {
        bool last = false;
        const std::uint32_t total = gatherBlock(state, last);
        if (last && total == 0 && block == 0) {
            break;  // empty input: only the end symbol
        }
        // Positions below end are coded here. In a full block the last 516 bytes are only
        // lookahead; they are coded in the next block, after the slide.
        const std::uint32_t end = dictionary + total + (last ? MAX_MATCH : 0);

        // Sources lie no lower than the block's index start: not below the first input byte
        // in the first block, and with the 4096-byte dictionary not into the bottom 516 bytes
        // in the second block, which never held input.
        std::uint32_t indexStart;
        if (block == 0) {
            indexStart = cur;
        } else if (block == 1 && dictionary == BLOCK_SIZE) {
            indexStart = cur - dictionary + MAX_MATCH;
        } else {
            indexStart = cur - dictionary;
        }
        indexBlock(state, indexStart, end, last);

        while (cur < end) {
            std::uint32_t length = findMatch(state, cur);
            for (;;) {
                if (length == 0 ||
                    (length == 2 && state.matchDistance >= FAR_PAIR_DISTANCE)) {
                    emitLiteral(state, w[cur]);
                    cur += 1;
                    break;
                }
                if (last && cur + length > end) {
                    // The match ran past the end of the input: it is cut back, and not
                    // weighed against the next position.
                    length = end - cur;
                    if (length < 2 || (length == 2 && state.matchDistance >= FAR_PAIR_DISTANCE)) {
                        emitLiteral(state, w[cur]);
                        cur += 1;
                    } else {
                        emitMatch(state, length, state.matchDistance);
                        cur += length;
                    }
                    break;
                }
                if (length >= TAKE_AT_ONCE || cur + 1 >= end) {
                    emitMatch(state, length, state.matchDistance);
                    cur += length;
                    break;
                }
                // One step of lazy matching: a longer match at the next position wins if it
                // is 2 bytes longer, or 1 byte longer while this one reaches far back.
                const std::uint32_t keptDistance = state.matchDistance;
                const std::uint32_t nextLength = findMatch(state, cur + 1);
                if (length >= nextLength ||
                    (nextLength == length + 1 && keptDistance <= LAZY_NEAR_DISTANCE)) {
                    state.matchDistance = keptDistance;
                    emitMatch(state, length, keptDistance);
                    cur += length;
                    break;
                }
                emitLiteral(state, w[cur]);
                cur += 1;
                length = nextLength;  // weighed again at the new position, without a search
            }
        }

        if (last) {
            break;
        }
        // Slide by one block: the end of the block just coded (still in reach) and its
        // lookahead move down below the next block's input.
        unsigned char* window = windowBytes(state);
        copyBytes(window, window + BLOCK_SIZE, dictionary + MAX_MATCH);
        slideIndex(state);
        cur -= BLOCK_SIZE;
    }

    writeBits(state, 16, 0xFF01);  // END_OF_STREAM
    if (state.pendingBits != 0) {
        state.outputCount += 1;
    }
    std::uint32_t count = state.outputCount;
    state.writeOutput(state.outputBuffer, &count, state.callbackParam);
}

}  // namespace quentar::compress
