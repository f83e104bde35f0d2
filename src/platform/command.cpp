/*
 * Carries a command's answer back on the main thread and checks the arguments the command was
 * called with. A Responder delivers one answer: the first of a resolve, a reject or the
 * destructor's fallback. The argument readers look a key up in the call's JSON object and throw
 * ArgError, naming key and command, when it is missing or of the wrong kind. answer_errors runs a
 * command body and turns a thrown std::exception into a rejection.
 */
#include "platform/command.h"

#include <glib.h>

#include "platform/main_loop.h"

#include <cmath>
#include <limits>

namespace qel::platform {

using nlohmann::json;

Responder::Responder(std::string command, Deliver deliver)
    : command_(std::move(command)), deliver_(std::move(deliver)) {}

// Rejects when nothing has answered yet, so a dropped command still gets a reply.
Responder::~Responder() {
  if (!answered_.load()) answer(false, "Command " + command_ + " ended without an answer");
}

// Invalid UTF-8 inside strings is replaced; with the default strict handler dump would throw
// instead.
void Responder::resolve(const json& value) { answer(true, value.dump(-1, ' ', false, json::error_handler_t::replace)); }

// The text is sent unparsed, so it must already be valid JSON.
void Responder::resolve_text(std::string json_text) { answer(true, std::move(json_text)); }

void Responder::reject(std::string message) { answer(false, std::move(message)); }

void Responder::answer(bool ok, std::string payload) {
  // Test and set are one atomic step: of two threads answering at once, only one goes on to move
  // deliver_.
  if (answered_.exchange(true)) return;
  // Nothing else reaches `deliver_` once answered, so it is handed on, not copied.
  if (on_main_thread()) {
    deliver_(ok, std::move(payload));
    return;
  }
  // The queued task owns the callback and payload and does not touch this object, which may be
  // gone before the task runs.
  queue_on_main([deliver = std::move(deliver_), ok, payload = std::move(payload)]() mutable {
    deliver(ok, std::move(payload));
  });
}

namespace {

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unsupported value";
  }
}

[[noreturn]] void fail(const CommandCall& call, const char* key, const std::string& reason) {
  throw ArgError("invalid args `" + std::string(key) + "` for command `" + call.name + "`: " + reason);
}

[[noreturn]] void wrong_type(const CommandCall& call, const char* key, const json& v, const char* expected) {
  fail(call, key, "invalid type: " + describe(v) + ", expected " + expected);
}

[[noreturn]] void out_of_range(const CommandCall& call, const char* key, const json& v, const char* expected) {
  fail(call, key, "invalid value: " + describe(v) + ", expected " + expected);
}

// Reads an integer in [0, max]; floats and other types are refused.
uint64_t read_unsigned(const CommandCall& call, const char* key, const json& v, uint64_t max, const char* expected) {
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n > max) out_of_range(call, key, v, expected);
    return n;
  }
  // is_number_integer is true for unsigned values too, so those are handled first. The sign is
  // tested before the cast, which would turn -1 into 18446744073709551615.
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n < 0 || static_cast<uint64_t>(n) > max) out_of_range(call, key, v, expected);
    return static_cast<uint64_t>(n);
  }
  wrong_type(call, key, v, expected);
}

}  // namespace

// The reference points into call.args and is valid only as long as that is. Arguments that are not
// an object are reported as a missing key.
const json& arg_json(const CommandCall& call, const char* key) {
  if (call.args.is_object()) {
    if (auto it = call.args.find(key); it != call.args.end()) return *it;
  }
  fail(call, key, "command " + call.name + " missing required key " + key);
}

// An explicit null counts as absent here, although arg_json would return it.
bool has_arg(const CommandCall& call, const char* key) {
  return call.args.is_object() && call.args.contains(key) && !call.args.at(key).is_null();
}

std::string arg_string(const CommandCall& call, const char* key) {
  const json& v = arg_json(call, key);
  if (!v.is_string()) wrong_type(call, key, v, "a string");
  return v.get<std::string>();
}

uint32_t arg_u32(const CommandCall& call, const char* key) {
  return static_cast<uint32_t>(read_unsigned(call, key, arg_json(call, key), std::numeric_limits<uint32_t>::max(), "u32"));
}

namespace {

// Standard Base64 with padding, as the page script writes bytes.
bool decode_base64(const std::string& text, std::vector<uint8_t>& out) {
  // g_base64_decode skips characters it does not know, so bad text has to be refused beforehand.
  // Padding may stand only in the last two places: "Zg==" passes, "Zg=a" does not.
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = g_ascii_isalnum(c) || c == '+' || c == '/' ||
              (c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text[i + 1] == '='));
    if (!ok) return false;
  }
  gsize n = 0;
  // Empty text leaves the pointer null and n zero, which gives an empty vector.
  guchar* bytes = text.empty() ? nullptr : g_base64_decode(text.c_str(), &n);
  out.assign(bytes, bytes + n);
  g_free(bytes);
  return true;
}

}  // namespace

std::vector<uint8_t> arg_bytes(const CommandCall& call, const char* key) {
  const json& v = arg_json(call, key);
  // The page script sends a Uint8Array as {"$bytes": Base64}: far quicker to
  // write and read than a list of numbers.
  if (v.is_object() && v.size() == 1 && v.contains("$bytes") && v["$bytes"].is_string()) {
    std::vector<uint8_t> out;
    if (!decode_base64(v["$bytes"].get_ref<const std::string&>(), out)) wrong_type(call, key, v, "a sequence of u8");
    return out;
  }
  if (!v.is_array()) wrong_type(call, key, v, "a sequence of u8");
  std::vector<uint8_t> out;
  out.reserve(v.size());
  // One element that is not an integer from 0 to 255, such as 256, refuses the whole array.
  for (const auto& e : v) out.push_back(static_cast<uint8_t>(read_unsigned(call, key, e, 255, "u8")));
  return out;
}

bool arg_bool(const CommandCall& call, const char* key) {
  const json& v = arg_json(call, key);
  if (!v.is_boolean()) wrong_type(call, key, v, "a boolean");
  return v.get<bool>();
}

// Integers are accepted as well, so 3 arrives as 3.0.
double arg_f64(const CommandCall& call, const char* key) {
  const json& v = arg_json(call, key);
  if (!v.is_number()) wrong_type(call, key, v, "f64");
  return v.get<double>();
}

void answer_errors(const CommandCall& call, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    call.reject(e.what());
  }
}

}  // namespace qel::platform
