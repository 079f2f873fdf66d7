#pragma once
// Parameter sets of the twisted Edwards curves −x² + y² = 1 + d·x²·y² over
// GF(2^bits − c). In each, p and the order q are prime, d is a non-square
// modulo p, q·G is the identity and the whole group has 4q points.

#include "raknet/cat/LimbMath.h"

namespace cat {

struct EdwardsCurve {
    int bits;
    Limb c;
    Limb d;
    const Limb* order;      // q, bits / 64 limbs
    const Limb* generator;  // G: x limbs, then y limbs
};

// The handshake's curve; the larger two are offered for completeness.
extern const EdwardsCurve kEdwards256;
extern const EdwardsCurve kEdwards384;
extern const EdwardsCurve kEdwards512;

}  // namespace cat
