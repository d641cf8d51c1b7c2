// Keys found without names: for every sector count the key that encrypted an offset table is
// the one found, a key that only reproduces the table's first word is never taken, and a table
// that two keys explain alike gives no key at all.
#include "archive/read/key_recovery.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "archive/format/archive_format.h"
#include "cipher/block_cipher.h"
#include "cipher/crypt_table.h"

namespace quentar::archive {
namespace {

std::uint32_t cipherEntry(std::uint32_t key) {
    return cipher::CryptTable[cipher::CRYPT_TABLE_CIPHER_ROW + (key & 0xFF)];
}

// An offset table of a file of `fileSize` bytes whose sectors are stored in random lengths of
// 1 up to their own length.
std::vector<std::uint32_t> offsetTable(std::uint32_t fileSize, std::uint32_t sectorSize,
                                       std::mt19937& random) {
    const std::uint32_t count = archive::sectorCount(fileSize, sectorSize);
    std::vector<std::uint32_t> table{static_cast<std::uint32_t>(archive::offsetTableBytes(count))};
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t length = k + 1 < count ? sectorSize : fileSize - k * sectorSize;
        table.push_back(table.back() +
                        std::uniform_int_distribution<std::uint32_t>(1, length)(random));
    }
    return table;
}

Bytes encrypted(const std::vector<std::uint32_t>& table, std::uint32_t tableKey) {
    Bytes bytes(table.size() * 4);
    for (std::size_t k = 0; k < table.size(); ++k)
        archive::storeU32(bytes.data() + 4 * k, table[k]);
    cipher::encryptWithKey(tableKey, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

TEST(KeyRecovery, FindsTheKeyUsedForEverySectorCount) {
    std::mt19937 random(20240611);
    for (std::uint32_t sectorSize : {512u, 4096u}) {
        std::vector<std::uint32_t> sizes;
        for (std::uint32_t count = 1; count <= 300; ++count) {
            sizes.push_back((count - 1) * sectorSize + 1);  // a last sector of one byte
            sizes.push_back(count * sectorSize);            // a full last sector
            sizes.push_back((count - 1) * sectorSize + sectorSize / 2 + 3);
        }
        sizes.push_back(4096 * sectorSize);  // a table of 16 KiB
        for (std::uint32_t fileSize : sizes) {
            const std::uint32_t key = static_cast<std::uint32_t>(random());
            const std::vector<std::uint32_t> table = offsetTable(fileSize, sectorSize, random);
            std::uint32_t found = 0;
            ASSERT_EQ(recoverOffsetTableKey(encrypted(table, key - 1), fileSize, sectorSize,
                                            table.back(), found),
                      KeyRecovery::Found)
                << fileSize << " bytes in " << sectorSize << "-byte sectors";
            EXPECT_EQ(found, key) << fileSize << " bytes in " << sectorSize << "-byte sectors";
        }
    }
}

// Another key whose first keystream word is the same as `key`'s, or `key` itself when the
// cipher table gives none: k + entry(k) == key + entry(key).
std::uint32_t twinOf(std::uint32_t key) {
    const std::uint32_t sum = key + cipherEntry(key);
    for (std::uint32_t low = 0; low < 256; ++low) {
        const std::uint32_t other = sum - cipher::CryptTable[cipher::CRYPT_TABLE_CIPHER_ROW + low];
        if ((other & 0xFF) == low && other != key) return other;
    }
    return key;
}

// A table key that has a twin, found by counting up from `start`.
std::uint32_t keyWithTwin(std::uint32_t start) {
    while (twinOf(start) == start) ++start;
    return start;
}

TEST(KeyRecovery, ATwinThatOnlyMatchesTheFirstWordIsNotTaken) {
    std::mt19937 random(7);
    for (std::uint32_t fileSize : {1u, 4096u, 4097u, 40000u}) {
        for (int round = 0; round < 20; ++round) {
            const std::uint32_t tableKey = keyWithTwin(static_cast<std::uint32_t>(random()));
            const std::vector<std::uint32_t> table = offsetTable(fileSize, 4096, random);
            const Bytes stored = encrypted(table, tableKey);
            // The twin decrypts the first word to the table's size, as the true key does.
            Bytes underTwin = stored;
            cipher::decryptWithKey(twinOf(tableKey), underTwin.data(), 4);
            ASSERT_EQ(archive::loadU32(underTwin.data()), table[0]);
            std::uint32_t found = 0;
            ASSERT_EQ(recoverOffsetTableKey(stored, fileSize, 4096, table.back(), found),
                      KeyRecovery::Found);
            EXPECT_EQ(found, tableKey + 1);
        }
    }
}

TEST(KeyRecovery, ATableTwoKeysExplainAlikeGivesNoKey) {
    // An empty file's table is one word, its own size: a key and its twin both make it.
    std::mt19937 random(11);
    for (int round = 0; round < 20; ++round) {
        const std::uint32_t tableKey = keyWithTwin(static_cast<std::uint32_t>(random()));
        std::uint32_t found = 0xABCD;
        EXPECT_EQ(recoverOffsetTableKey(encrypted({4}, tableKey), 0, 4096, 4, found),
                  KeyRecovery::Ambiguous);
        EXPECT_EQ(found, 0xABCDu);
    }
}

TEST(KeyRecovery, TablesStoredPlainOrAtRandomGiveNoKey) {
    std::mt19937 random(3);
    for (std::uint32_t fileSize : {100u, 4096u, 5000u, 100000u, 1000000u}) {
        for (int round = 0; round < 50; ++round) {
            const std::vector<std::uint32_t> table = offsetTable(fileSize, 4096, random);
            Bytes plain(table.size() * 4);
            for (std::size_t k = 0; k < table.size(); ++k)
                archive::storeU32(plain.data() + 4 * k, table[k]);
            Bytes noise(plain.size());
            for (unsigned char& byte : noise) byte = static_cast<unsigned char>(random());
            for (const Bytes& stored : {plain, noise}) {
                std::uint32_t found = 0;
                EXPECT_EQ(recoverOffsetTableKey(stored, fileSize, 4096, table.back(), found),
                          KeyRecovery::NotFound)
                    << fileSize;
            }
        }
    }
}

TEST(KeyRecovery, RefusesTablesOfTheWrongLengthAndNoSectorSize) {
    std::mt19937 random(5);
    const std::vector<std::uint32_t> table = offsetTable(10000, 4096, random);
    const Bytes stored = encrypted(table, 12345);
    std::uint32_t found = 0;
    EXPECT_EQ(recoverOffsetTableKey(stored, 10000, 4096, table.back(), found), KeyRecovery::Found);
    EXPECT_EQ(recoverOffsetTableKey(Bytes(stored.begin(), stored.end() - 4), 10000, 4096,
                                    table.back(), found),
              KeyRecovery::NotFound);
    EXPECT_EQ(recoverOffsetTableKey(stored, 10000, 0, table.back(), found), KeyRecovery::NotFound);
    EXPECT_EQ(recoverOffsetTableKey(stored, 10000, 4096, table.back() + 1, found),
              KeyRecovery::NotFound);
}

}  // namespace
}  // namespace quentar::archive
