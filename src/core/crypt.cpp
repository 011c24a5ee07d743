#include "core/crypt.h"

#include <sodium.h>

#include <cstring>

#include "runtime/xbase.h"

namespace {

// Printable bytes map among themselves (32..126 reversed, 128..255 reversed), so a scrambled
// text never holds a control byte; control bytes stay as they are.
unsigned char Scramble(unsigned char c) {
    if (c >= 32 && c <= 126) return static_cast<unsigned char>(158 - c);
    if (c >= 128) return static_cast<unsigned char>(383 - c);
    return c;
}

// PASSWD's 20 characters are 15 bytes in URL-safe base64 without padding (no blank, no byte a
// table or an index could mangle): a 6-byte random salt, then the first 9 bytes of the Argon2id
// hash (libsodium crypto_pwhash, ARGON2ID13, opslimit 2 and memlimit 64 MiB, its "interactive"
// costs) of the password without trailing blanks, salted with the 6 bytes followed by ten zero
// bytes (libsodium takes 16).
constexpr size_t kSalt = 6, kHash = 9, kStored = 20;

bool Derive(const std::string& password, const unsigned char* salt6, unsigned char* hash9) {
    if (sodium_init() < 0) return false;
    unsigned char salt[crypto_pwhash_SALTBYTES] = {};
    std::memcpy(salt, salt6, kSalt);
    unsigned char out[crypto_pwhash_BYTES_MIN];
    const std::string plain = RTRIM(password);
    if (crypto_pwhash(out, sizeof out, plain.data(), plain.size(), salt, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                      crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return false;
    std::memcpy(hash9, out, kHash);
    sodium_memzero(out, sizeof out);
    return true;
}

}  // namespace

kolu::Value CRYPT(const kolu::Value& x) {
    if (x.isText()) {
        if (ALLTRIM(x.text()).empty()) return x;
        std::string out = x.text();
        for (char& c : out) c = static_cast<char>(Scramble(static_cast<unsigned char>(c)));
        return kolu::Value(out);
    }
    if (x.isNumber() && x.num() != 0) return kolu::Value::number(-x.num(), x.numberInfo().width, x.numberInfo().decimals);
    return x;
}

std::string kolu::PasswordHash(const std::string& password) {
    if (sodium_init() < 0) return std::string(kStored, ' ');
    unsigned char raw[kSalt + kHash];
    randombytes_buf(raw, kSalt);
    if (!Derive(password, raw, raw + kSalt)) return std::string(kStored, ' ');
    char text[kStored + 1];
    sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return std::string(text, kStored);
}

bool kolu::PasswordMatches(const std::string& password, const std::string& stored) {
    if (sodium_init() < 0 || stored.size() != kStored) return false;
    unsigned char raw[kSalt + kHash];
    size_t len = 0;
    if (sodium_base642bin(raw, sizeof raw, stored.data(), stored.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        len != sizeof raw)
        return false;
    unsigned char hash[kHash];
    if (!Derive(password, raw, hash)) return false;
    return sodium_memcmp(hash, raw + kSalt, kHash) == 0;
}
