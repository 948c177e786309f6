#include "BytesJson.h"

namespace ostrel::tool {

Json bytesJson(const Bytes &bytes) {
  return Json::object()
      .set("length", static_cast<unsigned long long>(bytes.size()))
      .set("hex", hexString(bytes))
      .set("text", looksLikeText(bytes) ? Json(std::string(bytes.begin(), bytes.end())) : Json());
}

}  // namespace ostrel::tool
