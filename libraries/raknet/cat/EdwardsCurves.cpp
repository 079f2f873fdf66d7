/*
 * Defines the constants of three curves and exposes them as read-only parameter sets. Limbs are
 * stored least significant first: the last limb of kOrder256 is 0x4000000000000000, so q lies just
 * above 2^254, and four times that is close to 2^256, in line with the cofactor 4. The sets point
 * into arrays with static storage, so a copied EdwardsCurve stays usable for the whole run.
 */
#include "raknet/cat/EdwardsCurves.h"

namespace cat {
namespace {

constexpr Limb kOrder256[4] = {0x5f0808f0b37183f5ull, 0x6c326bbbb4d25da8ull, 0x0000000000000000ull,
                               0x4000000000000000ull};
constexpr Limb kGenerator256[8] = {
    0x346909155664acc7ull, 0xced442821b70361bull, 0x8b7335929de9c902ull, 0xeac8d0557f8c0b9dull,
    0xb97f34d20692a659ull, 0x85a5708c36669b50ull, 0x4d081739579b4f1cull, 0x7a2ccc2cd0387e24ull};

constexpr Limb kOrder384[6] = {0x742bb8fd018731a7ull, 0x062bba3fc706e70bull, 0x737718b2e1c302d4ull,
                               0x0000000000000000ull, 0x0000000000000000ull, 0x4000000000000000ull};
constexpr Limb kGenerator384[12] = {
    0x50a8ec2e055b56c2ull, 0xa71ab94d79df6f81ull, 0xde5ac18619b13962ull, 0x8b66a65a054ef4aeull,
    0x66c3675a98884f9dull, 0x8b2eb41baae76cd5ull, 0x96f0bbae2bc8c67aull, 0x180c611b796dc668ull,
    0xa68ce525e7ad27f7ull, 0x896218c310416179ull, 0x15d23cd8a6b5a5d2ull, 0xaa9fef7bb80216a9ull};

constexpr Limb kOrder512[8] = {0x8e7b21a6f1998807ull, 0xab18db9ce7fe4d3eull, 0xb0990c0b945892dcull,
                               0x1ec5eb01e38978b6ull, 0x0000000000000000ull, 0x0000000000000000ull,
                               0x0000000000000000ull, 0x4000000000000000ull};
constexpr Limb kGenerator512[16] = {
    0xb99811a7db3eb522ull, 0x6cb37c4e8d18716aull, 0x0574c468257e3010ull, 0x3170eacbfa7cd671ull,
    0x6cbe35f34427a5d4ull, 0x2ec007af50469d30ull, 0x81aed4a7efcc73f8ull, 0x5868220855be598cull,
    0xed3e259187004ffaull, 0x98242052b443a246ull, 0x190fea6bdebe4544ull, 0x668f99ad7fbf87a3ull,
    0xb099092270e95440ull, 0x86ebb81f3b329dd7ull, 0xfb3b6d03b1eef174ull, 0x1a5f53ac63e42d7dull};

}  // namespace

// The extern declarations in the header give these const objects external linkage; without that
// include they would be local to this translation unit. bits has to match the array lengths, here
// 4 limbs and 8.
const EdwardsCurve kEdwards256{256, 435, 31720, kOrder256, kGenerator256};
const EdwardsCurve kEdwards384{384, 2147, 13036, kOrder384, kGenerator384};
const EdwardsCurve kEdwards512{512, 875, 32, kOrder512, kGenerator512};

}  // namespace cat
