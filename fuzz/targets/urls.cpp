// Address parsing: the parts, the safety check, the file name and the texts made back from the
// parts. A valid address made into text again must parse to the same scheme, host and port.
#include <string>

#include "fuzz_input.h"
#include "transfer/ondrel/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Ondrel::Url url(text);
  std::string name;
  url.fileName(name);
  url.baseText();
  url.fullText(false);
  std::string decoded = Ondrel::urlDecode(text);
  FUZZ_CHECK(decoded.size() <= text.size());
  if (!url.isValid()) return 0;
  // A decoded "%" begins a new escape when the text is read again ("%2541" is "A"), and the
  // writer keeps "/" as it is in every part, so a part that holds either need not come back the
  // same; nor a user or password that holds a delimiter. The others must.
  for (const std::string* part : {&url.host, &url.path, &url.user, &url.password, &url.fragment})
    if (part->find('%') != std::string::npos) return 0;
  for (const std::string* part : {&url.host, &url.user, &url.password})
    if (part->find_first_of("/@:?#\\") != std::string::npos) return 0;
  for (bool withUser : {false, true}) {
    Ondrel::Url again(url.encodedText(withUser));
    FUZZ_CHECK(again.isValid());
    FUZZ_CHECK(again.scheme == url.scheme && again.host == url.host && again.port == url.port);
  }
  return 0;
}
