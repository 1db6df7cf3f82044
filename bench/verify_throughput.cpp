// How fast the updater checks a package's signature, beside the floor: BLAKE2b-512 alone over the
// same bytes. Both read a file of random bytes (warm in the page cache after a first pass) in the
// pieces the updater reads a download in, interleaved round by round, the order alternating.
//   verify_throughput [<MiB> [<rounds>]]        (256 MiB, 7 rounds)
// Prints medians and min-max in MB/s and the per-round ratio of the two; asserts nothing.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/minisign.hpp"

namespace {

namespace fs = std::filesystem;

// The updater's read buffer (updater/http.cpp): the largest piece its verifier is given at a time.
constexpr std::size_t kPiece = std::size_t{16} * 1024;
constexpr std::size_t kMiB = std::size_t{1024} * 1024;
constexpr std::string_view kVersion = "1.0.0";

// Thrown to main, past the scratch file's destructor.
struct Failure {
  std::string what;
};

[[noreturn]] void die(const std::string& what) { throw Failure{what}; }

std::string base64(std::string_view data) {
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::string as_string(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Calls `piece` for each piece of the file, read as the download would arrive.
void read_pieces(const fs::path& path, const std::function<void(std::string_view)>& piece) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open " + path.string());
  std::vector<char> buffer(kPiece);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) die("cannot read " + path.string());
    if (n == 0) break;
    piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
}

using Digest = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

Digest blake2b(const fs::path& path) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  read_pieces(path, [&](std::string_view piece) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  });
  Digest digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

// A fresh key pair, and files in the form the client's configuration and the release endpoint
// carry them: each a whole minisign file, Base64-encoded.
class Signer {
 public:
  Signer() {
    crypto_sign_keypair(pk_.data(), sk_.data());
    std::array<unsigned char, 8> id{};
    randombytes_buf(id.data(), id.size());
    key_id_ = as_string(id.data(), id.size());
  }
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;
  ~Signer() { sodium_memzero(sk_.data(), sk_.size()); }

  std::string public_key_b64() const {
    return base64("untrusted comment: bench key\n" +
                  base64("Ed" + key_id_ + as_string(pk_.data(), pk_.size())) + "\n");
  }

  // Pre-hashed mode: the signature is over the package's BLAKE2b-512 digest, the global signature
  // over that signature and the trusted comment.
  std::string signature_b64(const Digest& digest) const {
    const std::string comment = "timestamp:0\tfile:package\tversion:" + std::string(kVersion);
    const std::string signature = detached(as_string(digest.data(), digest.size()));
    const std::string global = detached(signature + comment);
    return base64("untrusted comment: bench signature\n" + base64("ED" + key_id_ + signature) +
                  "\ntrusted comment: " + comment + "\n" + base64(global) + "\n");
  }

 private:
  std::string detached(const std::string& message) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), sk_.data());
    return as_string(signature.data(), signature.size());
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_{};
  std::string key_id_;
};

struct Signed {
  std::string pubkey_b64;
  std::string signature_b64;
};

// What the updater does with a package: the verifier made before the download, fed each piece,
// then finished.
bool client_verify(const fs::path& package, const Signed& s) {
  auto verifier = zel::updater::PackageVerifier::create(s.signature_b64, s.pubkey_b64, kVersion, true);
  if (!verifier) die("the signature was refused before the package was read: " + verifier.error());
  read_pieces(package, [&](std::string_view piece) { verifier.value().update(piece); });
  return verifier.value().finish().ok();
}

template <class F>
double mb_per_s(std::size_t bytes, F&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return static_cast<double>(bytes) / 1e6 / took.count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string spread(const std::vector<double>& v, const char* fmt) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  std::array<char, 96> text{};
  const std::string format = std::string(fmt) + " (" + fmt + "-" + fmt + ")";
  std::snprintf(text.data(), text.size(), format.c_str(), median(v), *lo, *hi);
  return text.data();
}

// `mib` MiB of random bytes in the temporary folder, removed on the way out.
struct ScratchFile {
  explicit ScratchFile(std::size_t mib) {
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error);
    if (error) die("no temporary folder: " + error.message());
    std::string name = (folder / "verify-throughput-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) die("cannot create a file in " + folder.string());
    path = name;
    std::vector<unsigned char> block(kMiB);
    for (std::size_t i = 0; i < mib; ++i) {
      randombytes_buf(block.data(), block.size());
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        ::close(fd);
        fs::remove(path);
        die("cannot write " + name);
      }
    }
    ::close(fd);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }

  fs::path path;
};

struct Figures {
  std::vector<double> client;
  std::vector<double> floor;
  std::vector<double> ratio;  // client / floor, per round
};

// Rounds of both after a warm-up, in MB/s.
Figures measure(const fs::path& package, std::size_t bytes, std::size_t rounds) {
  const Signer signer;
  Digest digest = blake2b(package);  // also brings the file into the page cache
  const Signed good{signer.public_key_b64(), signer.signature_b64(digest)};
  digest[0] ^= 1U;
  const Signed wrong{signer.public_key_b64(), signer.signature_b64(digest)};
  // Timing a verifier that refuses would time an early exit, and one that accepts anything would
  // time nothing, so the outcome is checked both ways first.
  if (!client_verify(package, good)) die("the client refused a valid signature");
  if (client_verify(package, wrong)) die("the client accepted a signature over other bytes");

  Figures figures;
  auto& [client, floor, ratio] = figures;
  bool verified = true;
  for (std::size_t round = 0; round < rounds; ++round) {
    double c = 0;
    double f = 0;
    auto run_client = [&] {
      c = mb_per_s(bytes, [&] { verified = client_verify(package, good) && verified; });
    };
    auto run_floor = [&] { f = mb_per_s(bytes, [&] { (void)blake2b(package); }); };
    if (round % 2 == 0) {
      run_floor();
      run_client();
    } else {
      run_client();
      run_floor();
    }
    client.push_back(c);
    floor.push_back(f);
    ratio.push_back(c / f);
  }
  if (!verified) die("the client refused a valid signature while being timed");

  return figures;
}

std::size_t positive_arg(int argc, char** argv, int index, std::size_t fallback) {
  if (argc <= index) return fallback;
  char* end = nullptr;
  const long value = std::strtol(argv[index], &end, 10);
  if (*end != '\0' || value <= 0) die(std::string("not a positive number: ") + argv[index]);
  return static_cast<std::size_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3) {
    std::fprintf(stderr, "usage: verify_throughput [<MiB> [<rounds>]]\n");
    return 2;
  }
  try {
    const std::size_t mib = positive_arg(argc, argv, 1, 256);
    const std::size_t rounds = positive_arg(argc, argv, 2, 7);
    if (sodium_init() < 0) die("libsodium could not be initialised");
    const ScratchFile package(mib);
    const auto [client, floor, ratio] = measure(package.path, mib * kMiB, rounds);
    std::printf("%zu MiB in %zu KiB pieces, %zu rounds after a warm-up; medians (min-max)\n\n", mib,
                kPiece / 1024, rounds);
    std::printf("| Figure | floor: BLAKE2b-512 | client: signature check | client / floor |\n");
    std::printf("|---|---|---|---|\n");
    std::printf("| throughput (MB/s) | %s | %s | %s |\n", spread(floor, "%.0f").c_str(),
                spread(client, "%.0f").c_str(), spread(ratio, "%.3f").c_str());
  } catch (const Failure& failure) {
    std::fprintf(stderr, "verify_throughput: %s\n", failure.what.c_str());
    return 1;
  }
  return 0;
}
