/*
 * Splits a page message into name and arguments under size and nesting limits, and keeps messages
 * in order although large ones are parsed on a worker. Small messages are accepted at once while
 * nothing waits; otherwise each takes a place in a queue that is emptied from the front as results
 * arrive on the main thread.
 */
#include "platform/bridge/page_message.h"

#include "platform/runtime/main_loop.h"
#include "platform/runtime/task_runtime.h"

namespace qel::platform {

using nlohmann::json;

// Scans without recursion, before a JSON tree is built. With limit 2, "[[1]]" passes and "[[["
// stops at the third bracket. Unbalanced brackets are left for the parser to refuse.
bool nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

PageMessage read_page_message(std::string_view message) {
  PageMessage out;
  if (message.size() > kMaxMessageBytes) {
    out.error = kMessageTooLarge;
    return out;
  }
  // JSON text has no raw line break, so the last one ends the name.
  auto cut = message.rfind('\n');
  if (cut == std::string_view::npos) {
    out.error = kMalformedMessage;
    return out;
  }
  out.name.assign(message.substr(0, cut));
  // Most calls have no arguments; those need no parsing.
  if (std::string_view args_text = message.substr(cut + 1); args_text != "{}") {
    if (nesting_exceeds(args_text, kMaxNesting)) {
      out.error = kMalformedMessage;
      return out;
    }
    // Parsing without exceptions: bad JSON comes back as a discarded value.
    json args = json::parse(args_text, nullptr, false);
    if (args.is_discarded()) {
      out.error = kMalformedMessage;
      return out;
    }
    if (args.is_object()) out.args = std::move(args);
  }
  return out;
}

namespace {

struct BytesDeleter {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using Bytes = std::unique_ptr<GBytes, BytesDeleter>;

std::string_view view(GBytes* bytes) {
  gsize size = 0;
  const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  return data ? std::string_view(data, size) : std::string_view();
}

}  // namespace

struct PageMessageReader::Pending {
  Accept accept;
  PageMessage message;
  bool ready = false;
};

// Messages that wait for one before them to be read (main thread only).
struct PageMessageReader::Queue {
  std::deque<std::shared_ptr<Pending>> waiting;

  // Stops at the first message not yet read. With large A, small B and large C waiting, A's
  // arrival hands on A and B, then waits for C. Each entry leaves the queue before `accept` runs,
  // so a `read` from inside it finds the queue consistent.
  void hand_on_ready() {
    while (!waiting.empty() && waiting.front()->ready) {
      std::shared_ptr<Pending> next = std::move(waiting.front());
      waiting.pop_front();
      next->accept(std::move(next->message));
    }
  }
};

PageMessageReader::PageMessageReader() : queue_(std::make_shared<Queue>()) {}

void PageMessageReader::read(GBytes* raw, Accept accept) {
  Bytes message(raw);
  std::string_view text = view(message.get());
  bool small = text.size() <= kParseOnMainBytes;
  if (small && queue_->waiting.empty()) {
    accept(read_page_message(text));
    return;
  }
  auto pending = std::make_shared<Pending>();
  pending->accept = std::move(accept);
  queue_->waiting.push_back(pending);
  if (small) {
    pending->message = read_page_message(text);
    pending->ready = true;
    return;  // its turn comes when the one before it is read
  }
  // The closure shares the queue and the bytes, so both outlive this call. `ready` is set on the
  // main thread only, after the worker has written the message.
  spawn_blocking([queue = queue_, pending, message = std::shared_ptr<GBytes>(message.release(), BytesDeleter())] {
    pending->message = read_page_message(view(message.get()));
    queue_on_main([queue, pending] {
      pending->ready = true;
      queue->hand_on_ready();
    });
  });
}

}  // namespace qel::platform
