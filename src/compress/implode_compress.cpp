#include "compress/implode_compress.h"

#include <cstddef>
#include <cstring>

#include "compress/implode_bits.h"
#include "compress/implode_codes.h"
#include "compress/implode_match.h"

namespace quentar::compress {

namespace {

// Decision constants of the token choice.
constexpr std::uint32_t FAR_PAIR_DISTANCE = 256;  // a length-2 match needs a distance below
constexpr std::uint32_t TAKE_AT_ONCE = 8;         // matches this long skip the lazy test
constexpr std::uint32_t LAZY_NEAR_DISTANCE = 128;

// Fills up to 4096 bytes of input at `input`. A reader may deliver fewer bytes than asked
// for; it is asked again until the block is full or it says the input has ended (and is then
// never asked again).
std::uint32_t gatherBlock(ImplodeState& state, unsigned char* input, bool& ended) {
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

// How far past the input the search reads: a comparison's 516 bytes and an 8-byte word.
constexpr std::uint32_t READ_PAST_INPUT = MAX_MATCH + 8;

// The bytes that the search reads past the input in a stream's last block (up to 515 past it,
// and an 8-byte word beyond those) hold the input of an earlier block where a read reached
// them. Those that no read has reached start at the end of the first block's input: they are
// made zero bytes, so the stream is a function of the input alone. With the 4096-byte
// dictionary they lie past the window, in positionList, as the format reads them. The rest of
// the work area is written before it is read, or is the index, which startIndex prepares.
void clearPastFirstBlock(ImplodeState& state, std::uint32_t firstInputEnd) {
    // The first block's input ends at WINDOW_SIZE at the most.
    static_assert(READ_PAST_INPUT <= sizeof(ImplodeState::positionList));
    std::memset(windowBytes(state) + firstInputEnd, 0, READ_PAST_INPUT);
}

// A match as one write: the length symbol, the high part of the distance value and its low
// bits (a length-2 match has the short form: 2 low bits). At most 16 + 8 + 6 bits.
inline void writeMatch(ImplodeState& state, BitOutput& out, std::uint32_t length,
                       std::uint32_t distance) {
    const std::uint32_t symbol = length + 254;
    const std::uint32_t lowBits = length == 2 ? 2 : state.lowDistanceBits;
    const std::uint32_t high = distance >> lowBits;
    const std::uint32_t symbolBits = state.symbolBits[symbol];
    const std::uint32_t highBits = state.distanceBits[high];
    const std::uint64_t value =
        state.symbolCodes[symbol] | (std::uint64_t{state.distanceCodes[high]} << symbolBits) |
        (std::uint64_t{distance & ((1u << lowBits) - 1)} << (symbolBits + highBits));
    writeBits(state, out, symbolBits + highBits + lowBits, value);
}

inline void writeLiteral(ImplodeState& state, BitOutput& out, std::uint32_t byte) {
    writeBits(state, out, state.symbolBits[byte], state.symbolCodes[byte]);
}

// The token choice over the positions from cur below a block's processing end (`last` for
// the block that ends the input); cur is left after the last token. False once the stream is
// given up.
bool codeBlock(ImplodeState& state, BitOutput& out, std::uint32_t& cur, std::uint32_t end,
               bool last);

// The body of the compressor, once the symbol tables are built: IMPLODE_OK, or
// IMPLODE_GIVEN_UP when the stream reached terms.mostPieces.
std::uint32_t compressBlocks(ImplodeState& state, StreamTerms terms);

}  // namespace

std::uint32_t implodeCompress(ImplodeReadFn readInput, ImplodeWriteFn writeOutput,
                              ImplodeState* work, void* param, const std::uint32_t* literalMode,
                              const std::uint32_t* dictionarySize) {
    return implodeCompressUnder(readInput, writeOutput, *work, param, *literalMode, *dictionarySize,
                                {false, UINT64_MAX});
}

std::uint32_t implodeCompressUnder(ImplodeReadFn readInput, ImplodeWriteFn writeOutput,
                                   ImplodeState& state, void* param, std::uint32_t literalMode,
                                   std::uint32_t dictionarySize, StreamTerms terms) {
    std::uint32_t lowDistanceBits;
    switch (dictionarySize) {
        case 1024:
            lowDistanceBits = 4;
            break;
        case 2048:
            lowDistanceBits = 5;
            break;
        case 4096:
            lowDistanceBits = 6;
            break;
        default:
            return IMPLODE_ERROR_DICT_SIZE;
    }
    if (literalMode != IMPLODE_BINARY && literalMode != IMPLODE_ASCII) {
        return IMPLODE_ERROR_MODE;
    }

    state.readInput = readInput;
    state.writeOutput = writeOutput;
    state.callbackParam = param;
    state.literalMode = literalMode;
    state.dictionarySize = dictionarySize;
    state.lowDistanceBits = lowDistanceBits;
    startIndex(state, terms.keptWorkArea);
    buildSymbolTables(state);
    return compressBlocks(state, terms);
}

namespace {

bool codeBlock(ImplodeState& state, BitOutput& out, std::uint32_t& position, std::uint32_t end,
               bool last) {
    const unsigned char* w = windowBytes(state);
    std::uint32_t cur = position;
    // The match length at cur when the lazy test found it at the position before, else none
    // (a position is searched again only when this is 0).
    std::uint32_t weighed = 0;
    while (cur < end) {
        // A length-2 match reaching 256 or more back would be a literal: the search reports
        // it as none.
        std::uint32_t length = weighed != 0 ? weighed : findMatchAtLeast(state, cur, MIN_MATCH);
        weighed = 0;
        // What is sent for cur: a literal (length 0 or 1) or a match of `length`.
        if (length != 0) {
            if (last && cur + length > end) {
                // The match ran past the end of the input: it is cut back, and not weighed
                // against the next position.
                length = end - cur;
                if (length == 2 && state.matchDistance >= FAR_PAIR_DISTANCE) {
                    length = 0;
                }
            } else if (length < TAKE_AT_ONCE && cur + 1 < end) {
                // One step of lazy matching: a longer match at the next position wins if it
                // is 2 bytes longer, or 1 byte longer while this one reaches far back. Only a
                // match that wins is asked for: the search reports shorter ones as none.
                const std::uint32_t keptDistance = state.matchDistance;
                const std::uint32_t winning =
                    keptDistance <= LAZY_NEAR_DISTANCE ? length + 2 : length + 1;
                const std::uint32_t nextLength = findMatchAtLeast(state, cur + 1, winning);
                if (nextLength == 0) {
                    state.matchDistance = keptDistance;
                } else {
                    // A literal, and the next position weighed again without a search.
                    weighed = nextLength;
                    length = 0;
                }
            }
        }
        if (length < 2) {
            writeLiteral(state, out, w[cur]);
            cur += 1;
        } else {
            writeMatch(state, out, length, state.matchDistance);
            cur += length;
        }
        if (out.piecesLeft == 0) {
            return false;
        }
    }
    position = cur;
    return true;
}

std::uint32_t compressBlocks(ImplodeState& state, StreamTerms terms) {
    const std::uint64_t mostPieces = terms.mostPieces;
    const std::uint32_t dictionary = state.dictionarySize;
    unsigned char* window = windowBytes(state);

    state.outputBuffer[0] = static_cast<std::uint8_t>(state.literalMode);
    state.outputBuffer[1] = static_cast<std::uint8_t>(state.lowDistanceBits);
    BitOutput out{0, 0, 2, mostPieces};
    if (mostPieces == 0) {
        return IMPLODE_GIVEN_UP;
    }

    // An input known to be one full block (a sector) is coded without the slide. The format
    // reads it to D + 516, codes its first 3580 bytes (and a match running on), slides it
    // down by one block and codes the rest in a second block that gathers nothing; that
    // block's comparisons read past the input what the slide left there, the input's first
    // bytes. Here it is read to offset 516, and the next block's input area moves up by a
    // block instead of the window down: every position keeps its place relative to the input
    // and to the blocks' ends and index starts, and the input's first bytes are copied past
    // its end. Nothing else is read: no comparison reaches past the window, so the format's
    // own index is not needed either.
    const bool oneBlock = terms.inputSize == BLOCK_SIZE;
    static_assert(MAX_MATCH + BLOCK_SIZE + READ_PAST_INPUT <= WINDOW_SIZE);
    // The window offset of the block's input.
    std::uint32_t inputAt = oneBlock ? MAX_MATCH : dictionary + MAX_MATCH;
    // cur is the next position to code. It starts at the first input byte, with the
    // dictionary's reach below it and the lookahead area above the block.
    std::uint32_t cur = inputAt;
    std::uint64_t consumed = 0;  // input bytes gathered
    for (std::uint32_t block = 0;; ++block) {
        bool last = false;
        std::uint32_t total;
        if (oneBlock && block == 1) {
            total = 0;
            last = true;
        } else {
            total = gatherBlock(state, window + inputAt, last);
        }
        if (block == 0) {
            if (oneBlock) {
                if (total != BLOCK_SIZE) {
                    return IMPLODE_GIVEN_UP;  // not the input the caller told of
                }
                std::memcpy(window + inputAt + BLOCK_SIZE, window + inputAt, READ_PAST_INPUT);
            } else {
                if (last && total == 0) {
                    break;  // empty input: only the end symbol
                }
                clearPastFirstBlock(state, inputAt + total);
            }
        }
        // Positions below end are coded here. In a full block the last 516 bytes are only
        // lookahead; they are coded in the next block.
        const std::uint32_t end = inputAt - MAX_MATCH + total + (last ? MAX_MATCH : 0);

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
        consumed += total;
        const std::uint64_t inputLeft =
            terms.inputSize == UINT64_MAX ? UINT64_MAX : terms.inputSize - consumed;
        indexBlock(state, indexStart, end, last, inputLeft);
        if (!codeBlock(state, out, cur, end, last)) {
            return IMPLODE_GIVEN_UP;
        }
        if (last) {
            break;
        }
        if (oneBlock) {
            inputAt += BLOCK_SIZE;
        } else {
            // Slide by one block: the end of the block just coded (still in reach) and its
            // lookahead move down below the next block's input.
            copyBytes(window, window + BLOCK_SIZE, dictionary + MAX_MATCH);
            slideIndex(state);
            cur -= BLOCK_SIZE;
        }
    }

    writeBits(state, out, 16, 0xFF01);  // END_OF_STREAM
    if (out.piecesLeft == 0) {
        return IMPLODE_GIVEN_UP;
    }
    finishOutput(state, out);
    return IMPLODE_OK;
}

}  // namespace

}  // namespace quentar::compress
