// File classes by extension, as the protocol clients report them, and two trimming helpers.
#pragma once

#include <string>

namespace Ondrel {

// File classes: 0 web page, 1 archive or program, 2 text or document, 3 image, 4 video or
// audio, 5 torrent, -1 none of these.
enum FileClass {
  kFileClassNone = -1,
  kFileClassWebPage = 0,
  kFileClassArchive = 1,
  kFileClassText = 2,
  kFileClassImage = 3,
  kFileClassMedia = 4,
  kFileClassTorrent = 5,
};

// The text after the last "."; empty when the name has none.
std::string GetFileExtension(const std::string& fileName);

// Case-sensitive tests against the extension lists.
bool IsArchiveFile(const std::string& fileName);
bool IsTextFile(const std::string& fileName);
bool IsImageFile(const std::string& fileName);
bool IsMediaFile(const std::string& fileName);
bool IsTorrentFile(const std::string& fileName);
// The web-page test lower-cases the extension first.
bool IsWebPageExt(const std::string& fileName);

// The first class whose test holds, in class order. A protocol client that knows the content is
// not text (or not a torrent or binary) skips the web-page (or torrent) test.
int FileClassOf(const std::string& fileName, bool testWebPage, bool testTorrent);

std::string TrimLeftOf(const std::string& text, const std::string& characters);
std::string TrimRightOf(const std::string& text, const std::string& characters);

}  // namespace Ondrel
