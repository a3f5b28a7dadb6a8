/*
 * Decompresses one embedded Brotli stream into a string. The decoder state is destroyed by a
 * unique_ptr on every return. The whole input is handed over at once, and output passes through a
 * 64 KiB stack buffer until the decoder reports success. Leftover input, a truncated stream or a
 * decoder error each become a failure text.
 */
#include "platform/webview/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace qvl {

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("no se pudo preparar la descompresión");
  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(asset.brotli.data());
  size_t avail_in = asset.brotli.size();
  char buffer[64 * 1024];
  for (;;) {
    auto* next_out = reinterpret_cast<uint8_t*>(buffer);
    size_t avail_out = sizeof buffer;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    // Output is appended before the result is checked, so bytes produced by the final call are
    // kept.
    out.append(buffer, sizeof buffer - avail_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A complete stream followed by extra bytes is rejected.
        if (avail_in != 0) return fail("recurso comprimido con datos sobrantes");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All input was given at once, so a request for more input means the stream is cut short.
        return fail("recurso comprimido incompleto");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return fail(std::string("recurso comprimido no válido: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

}  // namespace qvl
