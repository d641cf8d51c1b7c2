#include "compress/implode_compress.h"

#include <cstddef>
#include <cstring>

#include "compress/implode_codes.h"
#include "compress/implode_match.h"

namespace quentar::compress {

namespace {

// Decision constants of the token choice.
constexpr std::uint32_t FAR_PAIR_DISTANCE = 256;  // a length-2 match needs a distance below
constexpr std::uint32_t TAKE_AT_ONCE = 8;         // matches this long skip the lazy test
constexpr std::uint32_t LAZY_NEAR_DISTANCE = 128;

// Hands the first 2048 bytes of outputBuffer to writeOutput and moves the byte behind them
// (if `at`, 2048 or 2049, says there is one) to the front; the new count of bytes.
std::uint32_t handOverPiece(ImplodeState& state, std::uint32_t at) {
    std::uint32_t pieceSize = OUTPUT_FLUSH_SIZE;
    state.writeOutput(state.outputBuffer, &pieceSize, state.callbackParam);
    state.outputBuffer[0] = state.outputBuffer[OUTPUT_FLUSH_SIZE];
    return at - OUTPUT_FLUSH_SIZE;
}

// The loop's bit output: the stream and the 2048-byte pieces of writeBits and flushOutput,
// with the pending bits held in a register and stored two bytes at a time. A piece is handed
// over once its last byte is stored rather than when its last bit is known, which changes
// nothing as long as the complete bytes are stored before every read of the input (drain).
struct BitOutput {
    std::uint32_t bits;   // not yet stored, from bit 0 up; none above `count`
    std::uint32_t count;  // 0..15
    std::uint32_t at;     // complete bytes in outputBuffer, below 2048

    void put(ImplodeState& state, std::uint32_t length, std::uint32_t value) {  // 1..16 bits
        bits |= value << count;
        count += length;
        if (count >= 16) {
            state.outputBuffer[at] = static_cast<std::uint8_t>(bits);
            state.outputBuffer[at + 1] = static_cast<std::uint8_t>(bits >> 8);
            at += 2;
            bits >>= 16;
            count -= 16;
            if (at >= OUTPUT_FLUSH_SIZE) {
                at = handOverPiece(state, at);
            }
        }
    }

    // Stores the complete bytes.
    void drain(ImplodeState& state) {
        while (count >= 8) {
            state.outputBuffer[at++] = static_cast<std::uint8_t>(bits);
            bits >>= 8;
            count -= 8;
            if (at >= OUTPUT_FLUSH_SIZE) {
                at = handOverPiece(state, at);
            }
        }
    }

    void literal(ImplodeState& state, std::uint32_t byte) {
        put(state, state.symbolBits[byte], state.symbolCodes[byte]);
    }

    void match(ImplodeState& state, std::uint32_t length, std::uint32_t distance) {
        const std::uint32_t symbol = length + 254;
        put(state, state.symbolBits[symbol], state.symbolCodes[symbol]);
        // A length-2 match has the short form: 2 low bits.
        const std::uint32_t lowBits = length == 2 ? 2 : state.lowDistanceBits;
        const std::uint32_t high = distance >> lowBits;
        put(state, state.distanceBits[high], state.distanceCodes[high]);
        put(state, lowBits, distance & ((1u << lowBits) - 1));
    }

    // The end symbol, the partial byte counted as complete, and the last call.
    void finish(ImplodeState& state) {
        put(state, 16, 0xFF01);
        drain(state);
        state.pendingBits = count;
        if (count != 0) {
            state.outputBuffer[at++] = static_cast<std::uint8_t>(bits);
        }
        state.outputCount = at;
        std::uint32_t lastSize = at;
        state.writeOutput(state.outputBuffer, &lastSize, state.callbackParam);
    }
};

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

// The search reads window bytes that no input has reached (near the end of the input, up
// to 515 bytes past it) and, with the 4096-byte dictionary, the first bytes of positionList
// past the window. Zero bytes there, and an empty match index, make the stream a function of
// the input alone. Everything else in the work area is written before it is read: the
// tables, the output buffer, the format's index of a block (entry 0 of positionList
// included, which the clearing covers too) and the index's links and scratch.
void clearWorkArea(ImplodeState& state) {
    // The fields up to the window, the window, and positionList as far as a comparison can
    // read it (516 bytes and an 8-byte word beyond them); then the index's tables.
    constexpr std::size_t POSITION_LIST_READ = 1024;
    static_assert(POSITION_LIST_READ >= MAX_MATCH + 8 &&
                  POSITION_LIST_READ <= sizeof(ImplodeState::positionList));
    auto* bytes = reinterpret_cast<unsigned char*>(&state);
    std::memset(bytes, 0, offsetof(ImplodeState, positionList) + POSITION_LIST_READ);
    constexpr std::size_t index = offsetof(ImplodeState, index);
    std::memset(bytes + index, 0, offsetof(MatchIndex, pairLink));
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

    clearWorkArea(*work);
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
    BitOutput out{0, 0, 2};

    // cur is the next position to code. The first input byte lies at D + 516, with the
    // dictionary's reach below it and the lookahead area above the block.
    std::uint32_t cur = dictionary + MAX_MATCH;
    for (std::uint32_t block = 0;; ++block) {
        bool last = false;
        out.drain(state);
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
            // A length-2 match reaching 256 or more back would be a literal: the search
            // reports it as none.
            std::uint32_t length = findMatchAtLeast(state, cur, MIN_MATCH);
            for (;;) {
                if (length == 0) {
                    out.literal(state, w[cur]);
                    cur += 1;
                    break;
                }
                if (last && cur + length > end) {
                    // The match ran past the end of the input: it is cut back, and not
                    // weighed against the next position.
                    length = end - cur;
                    if (length < 2 || (length == 2 && state.matchDistance >= FAR_PAIR_DISTANCE)) {
                        out.literal(state, w[cur]);
                        cur += 1;
                    } else {
                        out.match(state, length, state.matchDistance);
                        cur += length;
                    }
                    break;
                }
                if (length >= TAKE_AT_ONCE || cur + 1 >= end) {
                    out.match(state, length, state.matchDistance);
                    cur += length;
                    break;
                }
                // One step of lazy matching: a longer match at the next position wins if it
                // is 2 bytes longer, or 1 byte longer while this one reaches far back.
                // Only a longer match there matters: the search reports shorter ones as none.
                const std::uint32_t keptDistance = state.matchDistance;
                const std::uint32_t nextLength = findMatchAtLeast(state, cur + 1, length + 1);
                if (nextLength == 0 ||
                    (nextLength == length + 1 && keptDistance <= LAZY_NEAR_DISTANCE)) {
                    state.matchDistance = keptDistance;
                    out.match(state, length, keptDistance);
                    cur += length;
                    break;
                }
                out.literal(state, w[cur]);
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

    out.finish(state);  // END_OF_STREAM
}

}  // namespace quentar::compress
