#pragma once
// One call from the page: a command name, its JSON arguments, where it came
// from, and the responder that answers it exactly once (from any thread).
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qel::platform {

class App;

// The answer channel of one call. The first answer wins; later ones are
// ignored. A responder that is dropped unanswered rejects the call, so a page
// promise never hangs.
class Responder {
 public:
  // `deliver` is run on the main thread with (ok, payload): the JSON text of
  // the value, or the error text.
  using Deliver = std::function<void(bool ok, std::string payload)>;
  Responder(std::string command, Deliver deliver);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(const nlohmann::json& value);
  // Resolves with JSON text that is already written (kept byte for byte, so
  // the order of an object's members stays as given).
  void resolve_text(std::string json_text);
  void reject(std::string message);
  bool answered() const { return answered_.load(); }

 private:
  void answer(bool ok, std::string payload);
  std::string command_;
  Deliver deliver_;
  std::atomic<bool> answered_{false};
};

struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;  // the window of the calling web view
  App* app = nullptr;
  std::shared_ptr<Responder> responder;

  void resolve(const nlohmann::json& value) const { responder->resolve(value); }
  void resolve_text(std::string json_text) const { responder->resolve_text(std::move(json_text)); }
  void reject(std::string message) const { responder->reject(std::move(message)); }
};

// ---- argument reading --------------------------------------------------------

// Thrown by the readers below; what() is the text the page receives:
// "invalid args `{key}` for command `{command}`: {reason}".
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The error for argument `key` of `call`, for readers of shapes of their own:
// `throw arg_error(call, "menu", "expected [rid, \"Menu\"] or null");`
ArgError arg_error(const CommandCall& call, std::string_view key, std::string_view reason);

std::string arg_string(const CommandCall& call, const char* key);
uint32_t arg_u32(const CommandCall& call, const char* key);
std::vector<uint8_t> arg_bytes(const CommandCall& call, const char* key);
bool arg_bool(const CommandCall& call, const char* key);
double arg_f64(const CommandCall& call, const char* key);
// A JSON array of strings.
std::vector<std::string> arg_strings(const CommandCall& call, const char* key);
// The member itself (any JSON); ArgError when missing.
const nlohmann::json& arg_json(const CommandCall& call, const char* key);
// True when the member is present and not null.
bool has_arg(const CommandCall& call, const char* key);

// Runs `body`; an ArgError or any other exception becomes the call's rejection.
void answer_errors(const CommandCall& call, const std::function<void()>& body);

}  // namespace qel::platform
