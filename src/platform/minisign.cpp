/*
 * Parses minisign keys and signatures and checks a file against them with libsodium. Both parsers
 * undo a Base64 layer around the whole file, then decode the lines inside it. A verifier checks
 * key id and trusted comment when it is built; the file then goes piece by piece through update
 * for prehashed signatures, or whole into finish for legacy ones. Refusals are thrown as
 * SignatureError.
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace qel::platform {

struct MinisignVerifier::HashState {
  crypto_generichash_blake2b_state state;
};

namespace {

void ensure_sodium() {
  // The static makes sodium_init run once, even with several threads. It returns 1 if the library
  // was already started, so only negative values are failures.
  static const int ready = sodium_init();
  if (ready < 0) throw SignatureError("The signature library could not be started");
}

std::vector<uint8_t> decode_base64(std::string_view text, const char* what) {
  // Three bytes for every four characters, plus room for a remainder: 56 characters reserve 45
  // bytes for the 42 they hold.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium reports success even when it stops early, so `end` must be
  // compared to refuse trailing characters.
  if (text.empty() ||
      sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    throw SignatureError(what);
  out.resize(len);
  return out;
}

// Takes one line off the front of `rest`. Without a newline it takes everything; once `rest` is
// empty it returns empty lines, which decode_base64 refuses.
std::string_view next_line(std::string_view& rest) {
  size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

MinisignPublicKey parse_minisign_public_key(std::string_view base64_file) {
  constexpr const char* bad = "The update signing key is not a valid minisign public key";
  auto decoded = decode_base64(base64_file, bad);
  std::string_view rest(reinterpret_cast<const char*>(decoded.data()), decoded.size());
  if (!starts_with(next_line(rest), "untrusted comment:")) throw SignatureError(bad);
  auto raw = decode_base64(next_line(rest), bad);
  // Two algorithm bytes, eight of key id and 32 of key make 42.
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') throw SignatureError(bad);
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

MinisignSignature parse_minisign_signature(std::string_view base64_file) {
  constexpr const char* bad = "The update's signature is malformed";
  auto decoded = decode_base64(base64_file, bad);
  std::string_view rest(reinterpret_cast<const char*>(decoded.data()), decoded.size());
  if (!starts_with(next_line(rest), "untrusted comment:")) throw SignatureError(bad);
  auto raw = decode_base64(next_line(rest), bad);
  // Two algorithm bytes, eight of key id and 64 of signature make 74. A second letter "D" marks
  // the prehashed form.
  if (raw.size() != 74 || raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D')) throw SignatureError(bad);
  MinisignSignature sig;
  sig.prehashed = raw[1] == 'D';
  std::memcpy(sig.key_id.data(), raw.data() + 2, 8);
  std::memcpy(sig.signature.data(), raw.data() + 10, 64);
  std::string_view comment = next_line(rest);
  constexpr std::string_view prefix = "trusted comment: ";
  if (!starts_with(comment, prefix)) throw SignatureError(bad);
  sig.trusted_comment = std::string(comment.substr(prefix.size()));
  auto global = decode_base64(next_line(rest), bad);
  if (global.size() != 64) throw SignatureError(bad);
  std::memcpy(sig.global_signature.data(), global.data(), 64);
  // Only blank lines may follow the global signature.
  while (!rest.empty())
    if (!next_line(rest).empty()) throw SignatureError(bad);
  return sig;
}

MinisignVerifier::MinisignVerifier(const MinisignPublicKey& key, const MinisignSignature& signature)
    : key_(key), signature_(signature) {
  ensure_sodium();
  if (signature_.key_id != key_.key_id) throw SignatureError("The update is signed with another key");
  // The global signature covers the 64 signature bytes followed directly by the comment text
  // without its prefix, so the two are joined in that order.
  std::vector<uint8_t> signed_comment(signature_.signature.begin(), signature_.signature.end());
  signed_comment.insert(signed_comment.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
  if (crypto_sign_verify_detached(signature_.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key_.key.data()) != 0)
    throw SignatureError("The update signature's trusted comment does not verify");
  if (signature_.prehashed) {
    hash_ = std::make_unique<HashState>();
    // The length set here must equal the digest size that finish asks for.
    crypto_generichash_blake2b_init(&hash_->state, nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
  }
}

MinisignVerifier::~MinisignVerifier() = default;

// Does nothing for legacy signatures, whose bytes must go to finish.
void MinisignVerifier::update(std::span<const uint8_t> piece) {
  if (hash_) crypto_generichash_blake2b_update(&hash_->state, piece.data(), piece.size());
}

// Call it once, after the last update: finalising uses up the hash state, which is then dropped.
// For the prehashed form the 64-byte digest is the signed message, and whole_file is ignored.
void MinisignVerifier::finish(std::span<const uint8_t> whole_file) {
  constexpr const char* mismatch = "The update's signature does not match the downloaded file";
  int rc;
  if (hash_) {
    uint8_t digest[crypto_generichash_blake2b_BYTES_MAX];
    crypto_generichash_blake2b_final(&hash_->state, digest, sizeof digest);
    hash_.reset();
    rc = crypto_sign_verify_detached(signature_.signature.data(), digest, sizeof digest, key_.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature_.signature.data(), whole_file.data(), whole_file.size(),
                                     key_.key.data());
  }
  if (rc != 0) throw SignatureError(mismatch);
}

}  // namespace qel::platform
