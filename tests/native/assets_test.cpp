// Serving the embedded web application from its compressed table.
#include "platform/bridge/assets.h"
#include "platform/bridge/page_scheme.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace qel::platform;

namespace {

std::string brotli(const std::string& raw) {
  size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table of the generated kind: sorted by path.
struct Table {
  std::vector<std::pair<std::string, std::string>> files = {
      {"/assets/index-1a2b.js", "console.log('hi');"},
      {"/assets/index-1a2b.css", std::string(5000, 'x') + "body{}"},
      {"/assets/jp-9z.svg", "<svg/>"},
      {"/index.html", "<!doctype html><div id=app></div>"},
  };
  std::vector<std::string> compressed;
  std::vector<Asset> assets;
  Table() {
    std::sort(files.begin(), files.end());
    for (auto& [path, raw] : files) compressed.push_back(brotli(raw));
    for (size_t i = 0; i < files.size(); ++i)
      assets.push_back({files[i].first.c_str(), reinterpret_cast<const unsigned char*>(compressed[i].data()),
                        compressed[i].size(), files[i].second.size()});
  }
};

}  // namespace

TEST(Assets, FindsExactPathsAndTheRoot) {
  Table t;
  struct Case {
    const char* path;
    const char* found;  // nullptr: none
  };
  const Case cases[] = {
      {"/", "/index.html"},          {"", "/index.html"},
      {"/index.html", "/index.html"}, {"/assets/jp-9z.svg", "/assets/jp-9z.svg"},
      {"/assets/index-1a2b.css", "/assets/index-1a2b.css"},
      {"/assets/index-1a2b.js", "/assets/index-1a2b.js"},
      {"/assets", nullptr},          {"/assets/", nullptr},
      {"/INDEX.HTML", nullptr},      {"/index.html/", nullptr},
      {"/missing.js", nullptr},      {"index.html", nullptr},
      {"/zzz", nullptr},             {"/assets/index-1a2b.j", nullptr},
  };
  for (const auto& c : cases) {
    const Asset* a = find_asset(t.assets, c.path);
    if (!c.found) {
      EXPECT_EQ(a, nullptr) << c.path;
    } else {
      ASSERT_NE(a, nullptr) << c.path;
      EXPECT_STREQ(a->path, c.found);
    }
  }
  EXPECT_EQ(find_asset({}, "/"), nullptr);
}

TEST(Assets, DecompressesToTheOriginalBytes) {
  Table t;
  for (size_t i = 0; i < t.assets.size(); ++i) EXPECT_EQ(decompress_asset(t.assets[i]), t.files[i].second);

  Asset damaged = t.assets[0];
  std::string broken = t.compressed[0];
  broken[broken.size() / 2] ^= 0x5a;
  broken.resize(broken.size() - 1);
  damaged.compressed = reinterpret_cast<const unsigned char*>(broken.data());
  damaged.compressed_size = broken.size();
  EXPECT_EQ(decompress_asset(damaged), std::nullopt);

  Asset wrong_size = t.assets[1];
  wrong_size.raw_size -= 1;  // the stream holds more than the table says
  EXPECT_EQ(decompress_asset(wrong_size), std::nullopt);
  wrong_size.raw_size += 2;  // or less
  EXPECT_EQ(decompress_asset(wrong_size), std::nullopt);
}

TEST(Assets, ContentTypeFollowsTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/a-1.js", "text/javascript; charset=utf-8"},
      {"/assets/A-1.JS", "text/javascript; charset=utf-8"},
      {"/assets/a.css", "text/css; charset=utf-8"},
      {"/assets/de-4x3.svg", "image/svg+xml"},
      {"/x.png", "image/png"},
      {"/x.json", "application/json"},
      {"/x.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/noext", "application/octet-stream"},
      {"/x.", "application/octet-stream"},
      {"/x.exe", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(PageRequest, ServesKnownPathsAnd404ForTheRest) {
  Table t;
  PageResponse root = answer_page_request(t.assets, "/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(root.body, "<!doctype html><div id=app></div>");

  PageResponse css = answer_page_request(t.assets, "/assets/index-1a2b.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.content_type, "text/css; charset=utf-8");
  EXPECT_EQ(css.body.size(), 5006u);

  for (const char* path : {"/nope", "/assets/", "/../index.html", "/index.html?x"}) {
    PageResponse r = answer_page_request(t.assets, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(r.body.empty()) << path;
  }
}

TEST(EmbeddedAssets, TableIsSortedAndHoldsThePage) {
  auto table = embedded_assets();
  ASSERT_FALSE(table.empty());
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const Asset& a, const Asset& b) { return std::string_view(a.path) < b.path; }));
  auto page = answer_page_request(table, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("id=\"app\""), std::string::npos);
  for (const Asset& a : table) EXPECT_TRUE(decompress_asset(a).has_value()) << a.path;
}
