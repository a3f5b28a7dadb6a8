/*
 * Tests how an account's head picture is made and cached. The profile request to a fake web server
 * gives the first active skin's address, and that skin PNG is downloaded. The 8x8 face at (8,8),
 * with the hat layer at (40,8) drawn over it, becomes a 64x64 PNG. The picture is stored in the
 * data folder's "cabezas" cache and returned as a base64 data URL. Forged skins paint each head
 * pixel with its own coordinates, so every output pixel can be traced to its source. Other tests
 * cover cache naming, address and uuid rejection, failure texts, memory use for huge declared
 * sizes, and concurrent calls.
 */
#include "cuentas/heads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "account_calls_fixture.h"
#include "cuentas/dispatcher.h"
#include "peak_memory.h"
#include "platform/crypto.h"
#include "platform/image.h"
#include "png_forge.h"

#if defined(_WIN32)
#include "platform/win32_text.h"
#endif

namespace qvl {
namespace {
namespace fs = std::filesystem;
using test::FakeReply;
using test::PLAYER_UUID;
using namespace std::string_literals;

// Every head result is this prefix followed by the PNG in standard base64.
const std::string PREFIX = "data:image/png;base64,";
const std::string SKIN_PATH = "/textures/skin-a";
const std::string OTHER_SKIN_PATH = "/textures/skin-b";

using PixelFn = std::function<Rgba(uint32_t x, uint32_t y)>;

/// Every pixel of the two head areas tells where it came from; everything else is one colour
/// that no head pixel may show.
Rgba face_pixel(uint32_t x, uint32_t y) {
  // Face pixel (x, y) is (10+x, 20+y, 1, 255), so (3, 5) gives (13, 25, 1, 255). Hat pixels use
  // 100+x, 120+y and alpha 200, so no face, hat or ELSEWHERE value ever coincides.
  return {uint8_t(10 + x), uint8_t(20 + y), 1, 255};
}
Rgba hat_pixel(uint32_t x, uint32_t y) {
  return {uint8_t(100 + x), uint8_t(120 + y), 2, 200};
}
const Rgba ELSEWHERE{250, 0, 250, 255};

// Paints the face into columns 8–15 and the hat into columns 40–47 of rows 8–15, with ELSEWHERE
// everywhere else. Each pixel function gets coordinates relative to its own area, and the parts of
// an area outside a small image are left out.
std::string make_skin(uint32_t width, uint32_t height, const PixelFn& face, const PixelFn& hat) {
  RgbaImage skin(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      Rgba p = ELSEWHERE;
      if (y >= 8 && y < 16 && x >= 8 && x < 16) p = face(x - 8, y - 8);
      if (y >= 8 && y < 16 && x >= 40 && x < 48) p = hat(x - 40, y - 8);
      skin.set_pixel(x, y, p);
    }
  }
  return encode_png(skin).value();
}

// Keeps a running bit buffer and emits a byte whenever eight or more bits are held, stopping at
// the first '='. Only the low bits are read, so the accumulator may wrap. For example, "TWE="
// gives 19, 22 and 4: 1238 >> 4 is 77 ('M'), then 79236 >> 2 masked to a byte is 97 ('a').
std::string base64_decode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    size_t v = alphabet.find(c);
    if (v == std::string::npos) ADD_FAILURE() << "not base64: " << c;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

/// The file bytes inside a head's data URL, after checking its form.
std::string data_url_bytes(const Json& result) {
  if (!result.is_string()) {
    ADD_FAILURE() << "not a text: " << result.dump();
    return {};
  }
  const std::string& text = result.get_ref<const std::string&>();
  EXPECT_TRUE(text.starts_with(PREFIX)) << text.substr(0, 40);
  // std::min keeps substr in range when the text is shorter than the prefix.
  std::string encoded = text.substr(std::min(PREFIX.size(), text.size()));
  EXPECT_EQ(encoded.size() % 4, 0u);
  // Re-encoding must give back the same text, which holds only for standard alphabet, padding and
  // length with no stray characters.
  EXPECT_EQ(base64_standard(base64_decode(encoded)), encoded);
  return base64_decode(encoded);
}

/// Checks that the data URL holds a 64 x 64 PNG made of 8 x 8 blocks of `head`'s pixels.
void expect_head(const Json& result, const PixelFn& head) {
  auto image = decode_image(data_url_bytes(result));
  ASSERT_TRUE(image.has_value()) << image_decode_error_to_string(image.error());
  ASSERT_EQ(image->width(), 64u);
  ASSERT_EQ(image->height(), 64u);
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      // Each source pixel fills an 8x8 block, so output (17, 63) must equal head(2, 7).
      Rgba want = head(x / 8, y / 8), got = image->pixel(x, y);
      ASSERT_EQ(got, want) << "at (" << x << ", " << y << "): " << int(got.r) << "," << int(got.g)
                           << "," << int(got.b) << "," << int(got.a);
    }
  }
}

std::string cache_name(std::string_view uuid, const std::string& address) {
  // The expected cache file name: the uuid, a dash, the first 10 lower-case hex digits of the
  // SHA-256 of the skin address, and ".png".
  return std::string(uuid) + "-" + hex_lower(sha256(address)).substr(0, 10) + ".png";
}

Json skin(const std::string& state, const Json& url) {
  Json s{{"id", "s"}, {"state", state}, {"variant", "CLASSIC"}};
  // A null url leaves the key out, so a test can serve an active skin without an address.
  if (!url.is_null()) s["url"] = url;
  return s;
}

class HeadsTest : public test::AccountCallsTest {
 protected:
  HeadsTest() {
    // By default there is one valid account and one active skin at SKIN_PATH.
    store(Json::array({test::valid_account(PLAYER_UUID)}));
    serve_profile(Json::array({skin("ACTIVE", fake_.url(SKIN_PATH))}));
  }

  /// The profile the fake answers from now on; the cached one is dropped.
  void serve_profile(const Json& skins) {
    fake_.set_default(test::fake::PROFILE_PATH,
                      FakeReply::json(200, Json{{"id", PLAYER_UUID},
                                                {"name", "Steve"},
                                                {"skins", skins},
                                                {"capes", Json::array()}}));
    // The cached profile is dropped by moving the manual clock two minutes on, not by any call, so
    // the next head request fetches this one.
    clock_.advance(std::chrono::seconds(120));
  }
  void serve_skin(const std::string& path, std::string png) {
    fake_.set_default(path, FakeReply::bytes(std::move(png)));
  }
  Result<Json> head(std::string_view uuid = PLAYER_UUID) {
    return account_head_data_url(env_, uuid);
  }
  fs::path cache_folder() const { return data_.folder() / "cabezas"; }
  std::set<std::string> cached_files() const {
    std::set<std::string> names;
    std::error_code ec;
    // The error_code overload yields an empty set when the cache folder does not exist, rather
    // than throwing.
    for (const auto& e : fs::directory_iterator(cache_folder(), ec)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
};

TEST_F(HeadsTest, CutsTheFaceWithItsHatFromSkinsOfEveryUsableSize) {
  struct Case {
    uint32_t width, height;
    // A skin needs at least 48 columns (the hat ends at column 47) and 16 rows. 47x16 and 48x15
    // fail, while larger shapes such as 300x17 work.
    bool gives_head;
  } cases[] = {{48, 16, true},  {64, 64, true},  {64, 32, true},  {300, 17, true},
               {47, 16, false}, {48, 15, false}, {16, 16, false}, {1, 1, false}};
  // A fully opaque hat covers the whole face, so the expected head is the hat alone.
  auto opaque_hat = [](uint32_t x, uint32_t y) { return Rgba{uint8_t(x), uint8_t(y), 7, 255}; };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::string path = "/textures/" + std::to_string(c.width) + "x" + std::to_string(c.height);
    // Pixels outside the image are simply not drawn, so too small skins still carry some face.
    serve_skin(path, make_skin(c.width, c.height, face_pixel, opaque_hat));
    serve_profile(Json::array({skin("ACTIVE", fake_.url(path))}));
    auto result = head();
    if (c.gives_head) {
      ASSERT_TRUE(result.has_value()) << result.error();
      expect_head(*result, opaque_hat);
      EXPECT_EQ(cached_files(), std::set<std::string>{cache_name(PLAYER_UUID, fake_.url(path))});
    } else {
      ASSERT_FALSE(result.has_value());
      // A size that gives no head leaves no cache file either.
      EXPECT_FALSE(fs::exists(cache_folder() / cache_name(PLAYER_UUID, fake_.url(path))));
    }
  }
}

TEST_F(HeadsTest, AHatPixelReplacesTheFaceWholeUnlessItIsFullyTransparent) {
  auto face = [](uint32_t x, uint32_t y) {
    // The face's own transparency is kept as it is, colour included.
    return Rgba{uint8_t(30 + x), uint8_t(40 + y), 50, uint8_t(y == 0 ? 0 : 255)};
  };
  auto hat = [](uint32_t x, uint32_t y) {
    // Columns 0–1 have alpha 0, 2–3 alpha 1, 4–5 alpha 128 and 6–7 alpha 255. Only the fully
    // transparent columns show the face, and even alpha 1 replaces it with no blending.
    uint8_t alpha = x < 2 ? 0 : x < 4 ? 1 : x < 6 ? 128 : 255;
    return Rgba{uint8_t(200 + x), uint8_t(210 + y), 220, alpha};
  };
  serve_skin(SKIN_PATH, make_skin(64, 64, face, hat));
  auto result = head();
  ASSERT_TRUE(result.has_value()) << result.error();
  expect_head(*result, [&](uint32_t x, uint32_t y) { return x < 2 ? face(x, y) : hat(x, y); });
}

TEST_F(HeadsTest, ASkinWithoutTransparencyShowsTheHatAreaOnly) {
  // PNG colour type 2 is RGB with no alpha channel, so each pixel takes three samples.
  test::RawPng rgb{64, 32, 8, 2, false, "", "", {}};
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      Rgba p = ELSEWHERE;
      if (y >= 8 && y < 16 && x >= 8 && x < 16) p = face_pixel(x - 8, y - 8);
      // A hat area painted black: with no alpha it still counts as opaque.
      if (y >= 8 && y < 16 && x >= 40 && x < 48) p = Rgba{0, uint8_t(x), uint8_t(y), 0};
      rgb.samples.insert(rgb.samples.end(), {p.r, p.g, p.b});
    }
  }
  serve_skin(SKIN_PATH, test::forge_png(rgb));
  auto result = head();
  ASSERT_TRUE(result.has_value()) << result.error();
  // Hat pixel (x, y) sits at column 40+x and row 8+y, so it reads (0, 40+x, 8+y) and comes out
  // fully opaque.
  expect_head(*result, [](uint32_t x, uint32_t y) {
    return Rgba{0, uint8_t(40 + x), uint8_t(8 + y), 255};
  });
}

TEST_F(HeadsTest, ACachedHeadIsReturnedAsStoredWithoutDownloadOrCleaning) {
  fs::create_directories(cache_folder());
  std::string name = cache_name(PLAYER_UUID, fake_.url(SKIN_PATH));
  // A cached file is returned byte for byte, even when it is no PNG at all.
  test::write_file(cache_folder() / name, "not a png at all");
  std::string older = std::string(PLAYER_UUID) + "-0000000000.png";
  // Another head name of the same account survives, since a cache hit cleans nothing.
  test::write_file(cache_folder() / older, "old");

  auto result = head();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, Json(PREFIX + base64_standard("not a png at all")));
  EXPECT_EQ(fake_.count(SKIN_PATH), 0u);
  EXPECT_EQ(cached_files(), (std::set<std::string>{name, older}));
}

TEST_F(HeadsTest, ANewSkinWritesANewHeadAndRemovesOnlyThisAccountsOthers) {
  serve_skin(SKIN_PATH, make_skin(64, 64, face_pixel, hat_pixel));
  // Face and hat are swapped in the second skin, so the output pixels show which skin was cut.
  serve_skin(OTHER_SKIN_PATH, make_skin(64, 64, hat_pixel, face_pixel));
  ASSERT_TRUE(head().has_value());
  std::string first = cache_name(PLAYER_UUID, fake_.url(SKIN_PATH));
  EXPECT_EQ(cached_files(), std::set<std::string>{first});

  std::string uuid(PLAYER_UUID);
  std::string other_account = "fedcba9876543210fedcba9876543210-1234567890.png";
  // Every name beginning with the uuid is removed when a new head is written, whatever follows and
  // including the bare uuid.
  std::set<std::string> doomed = {uuid + "-old.png", uuid + "anything", uuid};
  // Kept are another account's head, a name with the uuid after a prefix, an unrelated file, and a
  // name on only the uuid's first 31 characters.
  std::set<std::string> kept = {other_account, "x" + uuid + "-1234567890.png", "notes.txt",
                                uuid.substr(0, 31) + "-1234567890.png"};
  for (const auto& n : doomed) test::write_file(cache_folder() / n, "x");
  for (const auto& n : kept) test::write_file(cache_folder() / n, "x");
  // A folder whose name begins with the uuid is no head and stays.
  fs::create_directory(cache_folder() / (uuid + "-folder"));
  kept.insert(uuid + "-folder");

  serve_profile(Json::array({skin("ACTIVE", fake_.url(OTHER_SKIN_PATH))}));
  auto result = head();
  ASSERT_TRUE(result.has_value()) << result.error();
  // The second skin's hat is face_pixel at full alpha, so the head shows it whole.
  expect_head(*result, face_pixel);
  std::string second = cache_name(PLAYER_UUID, fake_.url(OTHER_SKIN_PATH));
  kept.insert(second);
  EXPECT_EQ(cached_files(), kept);

  // Back to the first skin: downloaded again, since its file went.
  serve_profile(Json::array({skin("ACTIVE", fake_.url(SKIN_PATH))}));
  ASSERT_TRUE(head().has_value());
  // The earlier download was counted once, so the count of 2 proves the first skin was fetched
  // again.
  EXPECT_EQ(fake_.count(SKIN_PATH), 2u);
  EXPECT_TRUE(fs::exists(cache_folder() / first));
  EXPECT_FALSE(fs::exists(cache_folder() / second));
}

TEST_F(HeadsTest, APlainHttpAddressIsFetchedAndHashedAsHttps) {
  serve_skin(SKIN_PATH, make_skin(64, 64, face_pixel, hat_pixel));
  // Every "http://" is rewritten, also one inside the query.
  const std::string host = test::Loopback<>::url_host(true) + ":" + std::to_string(fake_.port());
  std::string plain = "http://" + host + SKIN_PATH + "?from=http://textures.example/x";
  std::string secure = "https://" + host + SKIN_PATH + "?from=https://textures.example/x";
  serve_profile(Json::array({skin("ACTIVE", plain)}));
  auto result = head();
  ASSERT_TRUE(result.has_value()) << result.error();
  expect_head(*result, hat_pixel);
  auto fetched = fake_.requests_to(SKIN_PATH);
  ASSERT_EQ(fetched.size(), 1u);
  // The query value arrived rewritten to https too.
  EXPECT_EQ(fetched[0].params.find("from")->second, "https://textures.example/x");
  // The cache name hashes the https form of the address.
  EXPECT_EQ(cached_files(), std::set<std::string>{cache_name(PLAYER_UUID, secure)});
}

TEST_F(HeadsTest, OnlyWebAddressesAreFetched) {
  // The client could read local files or speak other protocols; a skin address never may.
  test::write_file(data_.folder() / "local.png", make_skin(64, 64, face_pixel, hat_pixel));
  std::string local = "file://" + (data_.folder() / "local.png").string();
  // A file address, another scheme and a scheme-relative address are each refused with the same
  // text and leave no cache file.
  for (const std::string& address : {local, "ftp://127.0.0.1/skin.png"s, "//127.0.0.1/x"s}) {
    serve_profile(Json::array({skin("ACTIVE", address)}));
    auto result = head();
    ASSERT_FALSE(result.has_value()) << address;
    EXPECT_EQ(result.error(), "dirección de skin no admitida: " + address);
  }
  EXPECT_TRUE(cached_files().empty());

  // The scheme's case does not matter to the client, and an upper-case one is not rewritten.
  serve_skin(SKIN_PATH, make_skin(64, 64, face_pixel, hat_pixel));
  std::string upper = "HTTPS://" + test::Loopback<>::url_host(true) + ":" +
                      std::to_string(fake_.port()) + SKIN_PATH;
  serve_profile(Json::array({skin("ACTIVE", upper)}));
  auto result = head();
  ASSERT_TRUE(result.has_value()) << result.error();
  // The upper-case address is hashed exactly as given.
  EXPECT_EQ(cached_files(), std::set<std::string>{cache_name(PLAYER_UUID, upper)});
}

TEST_F(HeadsTest, TheSkinDownloadIsAPlainGetWithoutHeadersOfItsOwn) {
  serve_skin(SKIN_PATH, make_skin(64, 64, face_pixel, hat_pixel));
  ASSERT_TRUE(head().has_value());
  auto fetched = fake_.requests_to(SKIN_PATH);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].method, "GET");
  EXPECT_EQ(fetched[0].header("Authorization"), std::nullopt);
  auto profile = fake_.requests_to(test::fake::PROFILE_PATH);
  ASSERT_EQ(profile.size(), 1u);
  // Only the profile request carries the stored token.
  EXPECT_EQ(profile[0].header("Authorization"), "Bearer " + std::string(test::STORED_MC_TOKEN));
}

TEST_F(HeadsTest, TheFirstActiveSkinDecides) {
  serve_skin(SKIN_PATH, make_skin(64, 64, face_pixel, hat_pixel));
  serve_skin(OTHER_SKIN_PATH, make_skin(64, 64, hat_pixel, face_pixel));
  std::string a = fake_.url(SKIN_PATH), b = fake_.url(OTHER_SKIN_PATH);
  struct Case {
    const char* label;
    Json skins;
    const std::string* fetched;  // nothing: "sin skin"
  } cases[] = {
      {"two active", Json::array({skin("ACTIVE", a), skin("ACTIVE", b)}), &a},
      {"inactive first", Json::array({skin("INACTIVE", b), skin("active", b), skin("ACTIVE", a)}),
       &a},
      {"not an object first", Json::array({5, "ACTIVE", skin("ACTIVE", b)}), &b},
      {"active without url", Json::array({skin("ACTIVE", nullptr), skin("ACTIVE", a)}), nullptr},
      {"active with a number", Json::array({skin("ACTIVE", 7), skin("ACTIVE", a)}), nullptr},
      {"lower case only", Json::array({skin("active", a), skin("Active", a)}), nullptr},
      {"no skins", Json::array(), nullptr},
      {"skins not an array", Json{{"0", skin("ACTIVE", a)}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Requests and cache are reset for each case, so the counts below cover that case alone.
    fake_.clear_requests();
    fs::remove_all(cache_folder());
    serve_profile(c.skins);
    auto result = head();
    if (c.fetched) {
      ASSERT_TRUE(result.has_value()) << result.error();
      expect_head(*result, c.fetched == &a ? hat_pixel : face_pixel);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "sin skin");
    }
    EXPECT_EQ(fake_.count(SKIN_PATH), c.fetched == &a ? 1u : 0u);
    EXPECT_EQ(fake_.count(OTHER_SKIN_PATH), c.fetched == &b ? 1u : 0u);
  }
  // A profile without "skins", or no object at all.
  for (const Json& profile : {Json{{"id", PLAYER_UUID}}, Json(nullptr), Json("x")}) {
    fake_.set_default(test::fake::PROFILE_PATH, FakeReply::json(200, profile));
    clock_.advance(std::chrono::seconds(120));
    EXPECT_EQ(head().error(), "sin skin") << profile.dump();
  }
}

TEST_F(HeadsTest, AFailedDownloadCachesNothingAndTheNextCallTriesAgain) {
  // Pushed replies are served first, one per request, then the default. A 404, an HTML page and a
  // PNG cut to 60 bytes each fail without caching, and the fourth call succeeds.
  fake_.push(SKIN_PATH, FakeReply::text(404, "missing"));
  fake_.push(SKIN_PATH, FakeReply::text(200, "<html>no picture</html>", "text/html"));
  fake_.push(SKIN_PATH, FakeReply::bytes(make_skin(64, 64, face_pixel, hat_pixel).substr(0, 60)));
  serve_skin(SKIN_PATH, make_skin(64, 64, face_pixel, hat_pixel));

  auto not_found = head();
  ASSERT_FALSE(not_found.has_value());
  // A failed status is reported as the address followed by the status code.
  EXPECT_EQ(not_found.error(), fake_.url(SKIN_PATH) + ": status code 404");
  auto not_png = head();
  ASSERT_FALSE(not_png.has_value());
  EXPECT_EQ(not_png.error(), "el contenido no es una imagen de un formato conocido");
  auto cut = head();
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().starts_with("la imagen PNG no se pudo leer: ")) << cut.error();
  EXPECT_TRUE(cached_files().empty());

  auto result = head();
  ASSERT_TRUE(result.has_value()) << result.error();
  expect_head(*result, hat_pixel);
  EXPECT_EQ(fake_.count(SKIN_PATH), 4u);
}

/// A whole PNG of 68 bytes whose header declares `width` x `height` RGBA pixels and whose data
/// holds none of them.
std::string declared_only_png(uint32_t width, uint32_t height) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // IHDR holds width, height, bit depth 8, colour type 6 (RGBA), then default compression, filter
  // and interlace.
  std::string header = be32(width) + be32(height) + "\x08\x06\x00\x00\x00"s;
  // A zlib stream of one empty stored block.
  std::string no_pixels("\x78\x01\x01\x00\x00\xff\xff\x00\x00\x00\x01", 11);
  // The size is 8 signature bytes, plus 12+13 for IHDR, 12+11 for IDAT and 12 for IEND, which
  // makes 68.
  return "\x89PNG\r\n\x1a\n"s + test::png_chunk("IHDR", header) +
         test::png_chunk("IDAT", no_pixels) + test::png_chunk("IEND", "");
}

TEST_F(HeadsTest, ASkinThatOnlyDeclaresAHugePictureGivesNullWithoutItsMemory) {
  // The bound is 64 MiB.
  constexpr uint64_t BOUND = uint64_t(64) << 20;
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer writes its own records for a whole allocation when it is made, so the peak
  // would count the tool's memory for the reserved buffer, not the decoder's.
  constexpr bool MEASURE_PEAK = false;
#else
  constexpr bool MEASURE_PEAK = true;
#endif
  // One beyond what the decoder accepts, one within it whose pixels are missing.
  for (auto [w, h] : {std::pair{20000u, 20000u}, {8192u, 4096u}}) {
    // 20000x20000 RGBA would need 1.6e9 bytes, and 8192x4096x4 is 128 MiB. Both exceed the bound,
    // so decoding must not reserve the declared size up front.
    std::string png = declared_only_png(w, h);
    ASSERT_EQ(png.size(), 68u);
    serve_skin(SKIN_PATH, png);
    // The peak is restarted so the rise counts this call alone.
    test::restart_peak_resident();
    uint64_t before = test::peak_resident_bytes();
    ASSERT_GT(before, 0u);
    auto outcome = accounts_dispatch(env_, "account_head", Json::array({PLAYER_UUID}), "1");
    uint64_t rise = test::peak_resident_bytes() - before;
    EXPECT_EQ(outcome.kind, DispatchOutcome::Kind::Ok);
    // The dispatcher turns the decode failure into null.
    EXPECT_EQ(outcome.value, Json(nullptr)) << w << " x " << h;
    if (MEASURE_PEAK) {
      EXPECT_LT(rise, BOUND) << w << " x " << h << ": the peak rose by " << (rise >> 20) << " MiB";
    }
    EXPECT_TRUE(cached_files().empty());
  }
  // Each skin is downloaded once, and the failure caches nothing.
  EXPECT_EQ(fake_.count(SKIN_PATH), 2u);
}

TEST_F(HeadsTest, TokenAndProfileFailuresPassTheirTexts) {
  // A uuid that is not stored fails before any profile request.
  EXPECT_EQ(head("ffffffffffffffffffffffffffffffff").error(),
            "Esa cuenta ya no está en el launcher.");

  struct Case {
    int status;
    const char* text;
  } cases[] = {{401, "sesión vencida"},
               {404, "Esta cuenta no tiene Minecraft Java comprado."},
               {429, "Minecraft pidió esperar un poco. Intenta en un minuto."},
               {503, "Minecraft respondió con un error (503)."}};
  for (const auto& c : cases) {
    fake_.set_default(test::fake::PROFILE_PATH, FakeReply::json(c.status, Json::object()));
    // The clock moves on so each status is fetched afresh instead of coming from the cached
    // profile.
    clock_.advance(std::chrono::seconds(120));
    EXPECT_EQ(head().error(), c.text) << c.status;
  }
  EXPECT_EQ(fake_.count(SKIN_PATH), 0u);
  EXPECT_TRUE(cached_files().empty());
}

TEST_F(HeadsTest, AUuidThatIsNoPlainFileNameTouchesNothing) {
  serve_skin(SKIN_PATH, make_skin(64, 64, face_pixel, hat_pixel));
  // The list covers the empty uuid, dot names, both separators, and drive-like colons.
  const char* uuids[] = {"", "../x", "..", ".", "...", "a/b", "/abs", "a\\b", "C:x", "x:"};
  for (const char* uuid : uuids) {
    store(Json::array({test::valid_account(uuid)}));
    auto result = head(uuid);
    EXPECT_FALSE(result.has_value()) << uuid;
  }
  std::string with_nul("ab\0cd", 5);
  store(Json::array({test::valid_account(with_nul)}));
  EXPECT_FALSE(head(with_nul).has_value());

  EXPECT_EQ(fake_.count(SKIN_PATH), 0u);
  // Only the accounts file: no head anywhere in or beside the data folder.
  std::set<std::string> everything;
  // Every entry under the root is listed, so a head written beside the data folder would show too.
  for (const auto& e : fs::recursive_directory_iterator(data_.root())) {
    everything.insert(fs::relative(e.path(), data_.root()).string());
  }
  EXPECT_EQ(everything, std::set<std::string>{"accounts.json"});

  // Through the dispatcher the failure reaches the page as null.
  store(Json::array({test::valid_account("../x")}));
  // The dispatcher answers null for this failure, never an error.
  auto outcome = accounts_dispatch(env_, "account_head", Json::array({"../x"}), "1");
  EXPECT_EQ(outcome.kind, DispatchOutcome::Kind::Ok);
  EXPECT_EQ(outcome.value, Json(nullptr));
}

TEST_F(HeadsTest, TheDispatcherArmAnswersTheHeadOrNull) {
  serve_skin(SKIN_PATH, make_skin(64, 64, face_pixel, hat_pixel));
  auto ok = accounts_dispatch(env_, "account_head", Json::array({PLAYER_UUID}), "1");
  ASSERT_EQ(ok.kind, DispatchOutcome::Kind::Ok);
  expect_head(ok.value, hat_pixel);

  fs::remove_all(cache_folder());
  fake_.set_default(SKIN_PATH, FakeReply::text(404, ""));
  auto failed = accounts_dispatch(env_, "account_head", Json::array({PLAYER_UUID}), "1");
  EXPECT_EQ(failed.kind, DispatchOutcome::Kind::Ok);
  EXPECT_EQ(failed.value, Json(nullptr));
}

TEST_F(HeadsTest, AHeadThatCannotBeWrittenFailsWithTheImageText) {
  serve_skin(SKIN_PATH, make_skin(64, 64, face_pixel, hat_pixel));
  // A file where the cache folder should be.
  test::write_file(cache_folder(), "in the way");
  auto result = head();
  ASSERT_FALSE(result.has_value());
#if defined(_WIN32)
  EXPECT_EQ(result.error(),
            "no se pudo guardar la imagen: " + windows_error_text(3 /* ERROR_PATH_NOT_FOUND */));
#else
  EXPECT_EQ(result.error(), "no se pudo guardar la imagen: " +
                                std::make_error_code(std::errc::not_a_directory).message());
#endif
}

TEST_F(HeadsTest, ConcurrentCallsForOneAccountAllGetTheWholeHead) {
  serve_skin(SKIN_PATH, make_skin(64, 64, face_pixel, hat_pixel));
  constexpr int CALLS = 8;
  // Results are pre-filled with a failure, so a thread that never assigned its slot shows up.
  std::vector<Result<Json>> results(CALLS, fail("not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < CALLS; ++i) {
    // All eight calls start together on one account with an empty cache.
    threads.emplace_back([&, i] { results[i] = head(); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error();
    expect_head(*r, hat_pixel);
  }
  // One head, and no temporary file left behind.
  EXPECT_EQ(cached_files(), std::set<std::string>{cache_name(PLAYER_UUID, fake_.url(SKIN_PATH))});
}

}  // namespace
}  // namespace qvl
