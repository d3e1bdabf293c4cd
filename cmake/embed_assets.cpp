// Build step: compiles a web build output folder into an asset table (see shell/assets.h).
//
//   embed_assets DIST OUT_CPP OUT_BIN NAMESPACE FUNCTION
//
// Walks DIST, compresses every file with Brotli into OUT_BIN (one blob, files back to back),
// hashes every script file (.js, .mjs) and every inline script of the HTML pages with SHA-256,
// builds the perfect-hash index over the keys, and writes OUT_CPP: the entries, the index, the
// hashes and `const orvalo::shell::AssetTable& NAMESPACE::FUNCTION()`. The blob is pulled in with
// .incbin, so large tables cost the compiler nothing. Exit status 1 with a message on failure.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace fs = std::filesystem;
using orvalo::shell::asset_hash;

namespace {

struct File {
  std::string key;
  std::string bytes;
  std::string compressed;
  std::uint32_t offset = 0;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string csp_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::string compress(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = 16;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// The inline scripts of an HTML page: the text of every <script> element without a src.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    auto tag_end = lower.find('>', at);
    if (tag_end == std::string::npos) break;
    auto tag = lower.substr(at, tag_end - at);
    auto close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool external = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos;
    if (!external) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close + 1;
  }
  return out;
}

std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Hash and displace: buckets of keys get a seed each so that every key lands in its own slot.
void build_index(const std::vector<File>& files, std::vector<std::uint32_t>& displacements,
                 std::vector<std::uint32_t>& slots) {
  std::size_t n = files.size();
  std::size_t bucket_count = std::max<std::size_t>(1, (n + 3) / 4);
  std::size_t slot_count = std::max<std::size_t>(1, n + n / 4 + 1);
  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  for (std::uint32_t i = 0; i < n; ++i) buckets[asset_hash(files[i].key, 0) % bucket_count].push_back(i);
  std::vector<std::uint32_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });
  displacements.assign(bucket_count, 0);
  slots.assign(slot_count, orvalo::shell::AssetTable::kNoEntry);
  for (auto b : order) {
    if (buckets[b].empty()) continue;
    for (std::uint32_t seed = 1;; ++seed) {
      if (seed == 0) throw std::runtime_error("no perfect hash found");
      std::vector<std::uint32_t> taken;
      bool ok = true;
      for (auto i : buckets[b]) {
        auto slot = asset_hash(files[i].key, seed) % slot_count;
        if (slots[slot] != orvalo::shell::AssetTable::kNoEntry ||
            std::find(taken.begin(), taken.end(), slot) != taken.end()) {
          ok = false;
          break;
        }
        taken.push_back(slot);
      }
      if (!ok) continue;
      for (std::size_t k = 0; k < taken.size(); ++k) slots[taken[k]] = buckets[b][k];
      displacements[b] = seed;
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 6) {
    std::cerr << "usage: embed_assets DIST OUT_CPP OUT_BIN NAMESPACE FUNCTION\n";
    return 1;
  }
  fs::path dist = argv[1], out_cpp = argv[2], out_bin = argv[3];
  std::string ns = argv[4], function = argv[5];
  if (!fs::is_directory(dist)) {
    std::cerr << "embed_assets: " << dist << " is not a folder\n";
    return 1;
  }

  std::vector<File> files;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    File f;
    f.key = "/" + fs::relative(item.path(), dist).generic_string();
    f.bytes = read_file(item.path());
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
  std::string blob;
  for (auto& f : files) {
    if (f.key.ends_with(".js") || f.key.ends_with(".mjs")) script_hashes.push_back(csp_hash(f.bytes));
    if (f.key.ends_with(".html")) {
      auto& hashes = page_hashes[f.key];
      for (const auto& script : inline_scripts(f.bytes)) hashes.push_back(csp_hash(script));
    }
    f.compressed = compress(f.bytes);
    f.offset = static_cast<std::uint32_t>(blob.size());
    blob += f.compressed;
  }
  std::vector<std::uint32_t> displacements, slots;
  build_index(files, displacements, slots);

  {
    std::ofstream bin(out_bin, std::ios::binary | std::ios::trunc);
    bin.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    if (blob.empty()) bin.put('\0');
    if (!bin) throw std::runtime_error("cannot write " + out_bin.string());
  }

  std::string symbol = "orvalo_assets_" + function + "_blob";
  std::ostringstream cpp;
  cpp << "// Generated by embed_assets from " << dist.generic_string() << "; do not edit.\n";
  cpp << "#include \"shell/assets.h\"\n\n";
  std::string bin_path = fs::absolute(out_bin).generic_string();
  std::string escaped;
  for (char c : bin_path) {
    if (c == '"' || c == '\\') escaped += "\\\\\\";
    escaped += c;
  }
  cpp << "__asm__(\".section .rodata\\n.balign 16\\n.global " << symbol << "\\n.hidden " << symbol << "\\n"
      << symbol << ":\\n.incbin \\\"" << escaped << "\\\"\\n.previous\\n\");\n";
  cpp << "extern \"C\" const unsigned char " << symbol << "[];\n\n";
  cpp << "namespace " << ns << " {\nnamespace {\n\n";
  cpp << "using orvalo::shell::AssetEntry;\nusing orvalo::shell::PageHashes;\n\n";
  cpp << "const AssetEntry kEntries[] = {\n";
  for (const auto& f : files)
    cpp << "    {" << literal(f.key) << ", " << f.offset << "u, " << f.compressed.size() << "u, " << f.bytes.size()
        << "u},\n";
  if (files.empty()) cpp << "    {\"\", 0u, 0u, 0u},\n";
  cpp << "};\n";
  cpp << "const std::uint32_t kDisplacements[] = {";
  for (auto d : displacements) cpp << d << "u,";
  cpp << "};\nconst std::uint32_t kSlots[] = {";
  for (auto s : slots) cpp << s << "u,";
  cpp << "};\n";
  cpp << "const std::string_view kScriptHashes[] = {";
  for (const auto& h : script_hashes) cpp << literal(h) << ",";
  if (script_hashes.empty()) cpp << "\"\"";
  cpp << "};\n";
  std::size_t page_index = 0;
  for (const auto& [page, hashes] : page_hashes) {
    cpp << "const std::string_view kPage" << page_index++ << "[] = {";
    for (const auto& h : hashes) cpp << literal(h) << ",";
    if (hashes.empty()) cpp << "\"\"";
    cpp << "};\n";
  }
  cpp << "const PageHashes kPageHashes[] = {\n";
  page_index = 0;
  for (const auto& [page, hashes] : page_hashes)
    cpp << "    {" << literal(page) << ", {kPage" << page_index++ << ", " << hashes.size() << "u}},\n";
  if (page_hashes.empty()) cpp << "    {\"\", {}},\n";
  cpp << "};\n\n}  // namespace\n\n";
  cpp << "const orvalo::shell::AssetTable& " << function << "() {\n";
  cpp << "  static const orvalo::shell::AssetTable table{\n";
  cpp << "      {kEntries, " << files.size() << "u},\n";
  cpp << "      " << symbol << ",\n";
  cpp << "      {kDisplacements, " << displacements.size() << "u},\n";
  cpp << "      {kSlots, " << slots.size() << "u},\n";
  cpp << "      {kScriptHashes, " << script_hashes.size() << "u},\n";
  cpp << "      {kPageHashes, " << page_hashes.size() << "u},\n";
  cpp << "  };\n  return table;\n}\n\n}  // namespace " << ns << "\n";

  // Write only on change, so an unchanged interface rebuilds nothing.
  std::string text = cpp.str();
  if (!fs::exists(out_cpp) || read_file(out_cpp) != text) {
    std::ofstream out(out_cpp, std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + out_cpp.string());
  }
  std::cout << "embed_assets: " << files.size() << " files, " << blob.size() << " bytes compressed\n";
  return 0;
} catch (const std::exception& e) {
  std::cerr << "embed_assets: " << e.what() << "\n";
  return 1;
}
