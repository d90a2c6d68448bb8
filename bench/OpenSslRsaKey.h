/*
 * Turns the key values our own crypto holds into an OpenSSL EVP_PKEY by pushing each one into an
 * OSSL_PARAM builder and handing the result to EVP_PKEY_fromdata. The builder, the parameter array
 * and the context are freed whether or not the key is made. The key is returned in a unique_ptr
 * whose deleter calls EVP_PKEY_free.
 */
#pragma once
// OpenSSL's own RSA key over the same values as ours, so that its raw (unpadded)
// operations can be timed beside ours with the same key.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <stdexcept>

#include "crypto/BigInt.h"

struct TEvpPkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using TEvpPkey = std::unique_ptr<EVP_PKEY, TEvpPkeyFree>;

inline TEvpPkey OpenSslRsaKey(const TBigInt& n, const TBigInt& e, const TBigInt& d, const TBigInt& p,
                              const TBigInt& q, const TBigInt& dP, const TBigInt& dQ) {
    auto ctx = NewBnCtx();
    TBigInt qInv;
    // OpenSSL needs the CRT coefficient q⁻¹ mod p, which the caller does not pass. When q has no
    // inverse mod p there is no coefficient, and no key is made.
    if (BN_mod_inverse(qInv.Make(), q.Get(), p.Get(), ctx.get()) == nullptr)
        throw std::runtime_error("Q has no inverse mod P");
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dP.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dQ.Get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qInv.Get());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* fromData = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    const bool made = EVP_PKEY_fromdata_init(fromData) == 1 &&
                      EVP_PKEY_fromdata(fromData, &pkey, EVP_PKEY_KEYPAIR, params) == 1;
    EVP_PKEY_CTX_free(fromData);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    if (!made) throw std::runtime_error("Cannot make the OpenSSL key");
    return TEvpPkey(pkey);
}
