#pragma once
// Minisign signatures (Ed25519; the file itself or its BLAKE2b-512 hash is
// signed, and a second signature covers the trusted comment). Keys and
// signatures arrive as base64 text of the minisign files.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qel::platform {

// Every refusal; what() is a sentence for the user.
class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the BLAKE2b-512 hash of the file is signed
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The base64 text of a public-key file ("untrusted comment: ..." line, then
// the key line). Throws SignatureError.
MinisignPublicKey parse_minisign_public_key(std::string_view base64_file);
// The base64 text of a .minisig file. Throws SignatureError.
MinisignSignature parse_minisign_signature(std::string_view base64_file);

// Checks one signature against one file's bytes, fed in pieces. The
// constructor refuses a signature by another key and a trusted comment that
// does not verify, so nothing needs to be downloaded to find those out.
class MinisignVerifier {
 public:
  MinisignVerifier(const MinisignPublicKey& key, const MinisignSignature& signature);
  ~MinisignVerifier();
  MinisignVerifier(const MinisignVerifier&) = delete;
  MinisignVerifier& operator=(const MinisignVerifier&) = delete;

  // Prehashed signatures hash as the bytes come. The legacy form signs the
  // whole file, which `finish` must then be given at once.
  bool needs_whole_file() const { return !signature_.prehashed; }
  void update(std::span<const uint8_t> piece);
  // Throws SignatureError unless the signature holds for the bytes: for the
  // prehashed form those fed to `update`, for the legacy form `whole_file`.
  void finish(std::span<const uint8_t> whole_file = {});

 private:
  struct HashState;
  MinisignPublicKey key_;
  MinisignSignature signature_;
  std::unique_ptr<HashState> hash_;
};

}  // namespace qel::platform
