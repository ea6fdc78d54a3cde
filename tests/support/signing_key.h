// An EC key pair made for one test binary, signing as `openssl dgst -sha256 -sign`
// does, for the tests of signed firmware packages and FPGA images.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstddef>
#include <string>

namespace kxtest {

struct SigningKey {
    EVP_PKEY* key = nullptr;
    explicit SigningKey(const char* curve = "P-256") { key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve); }
    ~SigningKey() { EVP_PKEY_free(key); }
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    std::string publicPem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<std::size_t>(n));
        BIO_free(bio);
        return pem;
    }

    std::string sign(const std::string& data) const
    {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t len = 0;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
        EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        std::string sig(len, '\0');
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        sig.resize(len);
        EVP_MD_CTX_free(ctx);
        return sig;
    }
};

}  // namespace kxtest
