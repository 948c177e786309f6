// Bytes in a JSON result: exact in hex, and as text too when they read as text.
#ifndef OSTREL_USB_TOOL_BYTESJSON_H
#define OSTREL_USB_TOOL_BYTESJSON_H

#include "Hex.h"
#include "Json.h"

namespace ostrel::tool {

// {"length": 5, "hex": "52 45 41 44 59", "text": "READY"}; text is null unless looksLikeText.
Json bytesJson(const Bytes &bytes);

}  // namespace ostrel::tool

#endif
