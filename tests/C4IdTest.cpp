// SHA-512 against the FIPS 180 examples and lengths around its padding,
// whole and piece by piece; C4 IDs against values published with ASC MHL
// and the ends of their number range.

#include "C4Id.h"
#include "Sha512.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin {
namespace {

std::string Hex(const Sha512::Digest& digest)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return text;
}

struct Sha512Case {
    std::string message;
    std::string digest;
};

// FIPS 180-2's examples ("abc", the two-block message, a million "a"), the
// empty message, and lengths on either side of where the padding needs a
// second block (112 bytes into one) and of the block size.
const std::vector<Sha512Case>& Sha512Cases()
{
    static const std::vector<Sha512Case> cases = {
        {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
             "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {std::string(1000000, 'a'), "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
                                    "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
        {std::string(111, 'a'), "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760"
                                "b4beff48404df811b953828274461673c68d04e297b0eb7b2b4d60fc6b566a2"},
        {std::string(112, 'a'), "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32"
                                "bd05f0f1ba33e568b88fd2d970929b719ecbb152f58f130a407c8830604b70ca"},
        {std::string(127, 'a'), "828613968b501dc00a97e08c73b118aa8876c26b8aac93df128502ab360f91ba"
                                "b50a51e088769a5c1eff4782ace147dce3642554199876374291f5d921629502"},
        {std::string(128, 'a'), "b73d1929aa615934e61a871596b3f3b33359f42b8175602e89f7e06e5f658a24"
                                "3667807ed300314b95cacdd579f3e33abdfbe351909519a846d465c59582f321"},
        {std::string(239, 'a'), "52c853cb8d907f3d4d6b889beb027985d7c273486d75f8baf26f80d24e90c74c"
                                "6c3de3e22131582380a7d14d43f2941a31385439cd6ddc469f628015e50bf286"},
        {std::string(240, 'a'), "4c296d90c61052a62ffb1dd196f1b7b09373b1f93e71836baebf89690546b759"
                                "5684dbe9467a8e484fa0d1094272b4344a7c24f5fee8daedeb0bf549c985ab5f"},
    };
    return cases;
}

TEST(Sha512Test, DigestsTheKnownMessagesWholeAndInPiecesOfAnySize)
{
    for (const Sha512Case& c : Sha512Cases()) {
        SCOPED_TRACE(c.message.size());
        EXPECT_EQ(Hex(Sha512::Of(c.message)), c.digest);
        // Pieces that straddle the 128-byte blocks every way.
        for (std::size_t piece : {1u, 7u, 127u, 128u, 129u, 1000u}) {
            Sha512 hash;
            for (std::size_t at = 0; at < c.message.size(); at += piece)
                hash.Add(std::string_view(c.message).substr(at, piece));
            EXPECT_EQ(Hex(hash.Finish()), c.digest) << "in pieces of " << piece;
        }
    }
}

TEST(C4IdTest, MatchesTheIdsPublishedWithAscMhl)
{
    // A generation file and the C4 ID its chain gives it, both as the ASC
    // MHL repository publishes them.
    const std::string folder = std::string(TAVRIN_SOURCE_DIR) + "/tests/ascmhl/examples/";
    const std::string generation = test::ReadBytes(test::U8(folder + "0001_A002R2EC_2020-01-16_091500Z.mhl"));
    ASSERT_FALSE(generation.empty());
    const std::string chain = test::ReadBytes(test::U8(folder + "ascmhl_chain.xml"));
    const std::string id = C4IdOf(generation);
    EXPECT_NE(chain.find("<c4>" + id + "</c4>"), std::string::npos) << id;
    EXPECT_EQ(id, "c43qQABrjeiU3kteaNFtgwufQRLKxgMJEZfNSj6LcZ8fKwB568U8As9eScRsnb64NfqiAYzjNUXs81tAxPB77PUThb");
    // The C4 ID of no bytes at all.
    EXPECT_EQ(C4IdOf(""),
              "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT");
}

TEST(C4IdTest, EveryDigestGivesNinetyCharactersPaddedWithTheZeroDigit)
{
    struct Case {
        Sha512::Digest digest;
        std::string id;
    };
    Sha512::Digest zero{}, one{}, fiftyEight{}, all{};
    one.back() = 1;
    fiftyEight.back() = 58;
    all.fill(0xFF);
    const std::vector<Case> cases = {
        {zero, "c4" + std::string(88, '1')},
        {one, "c4" + std::string(87, '1') + "2"},
        {fiftyEight, "c4" + std::string(86, '1') + "21"},
        {all, "c467rpwLCuS5DGA8KGZXKsVQ7dnPb9goRLoKfgGbLfQg9WoLUgNY77E2jT11fem3coV9nAkguBACzrU1iyZM4B8roQ"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(C4Id(c.digest), c.id);
        EXPECT_TRUE(IsC4Id(c.id));
    }
    for (const std::string& notAnId : {std::string(), "c4" + std::string(87, '1'), "c5" + std::string(88, '1'),
                                       "c4" + std::string(87, '1') + "0", "c4" + std::string(87, '1') + "l"})
        EXPECT_FALSE(IsC4Id(notAnId)) << notAnId;
}

} // namespace
} // namespace tavrin
