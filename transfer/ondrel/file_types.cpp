/*
 * Sorts file names into classes by extension alone, never looking at content. Each list test cuts
 * the extension off the name and searches for it in a delimited string, while web pages are
 * compared entry by entry after lower-casing. FileClassOf runs the tests in a fixed order, and
 * that order decides for extensions found in more than one list.
 */
#include "transfer/ondrel/file_types.h"

#include "foundation/general.h"

namespace Ondrel {

namespace {

// Each extension enclosed in ";". Function-local statics, so that the first use from two
// threads at once builds each list safely.
const std::string& ArchiveList() {
  // "fif" stands here and in the image list; archives are tested first, so "a.fif" gets class 1,
  // not 3.
  static const std::string list =
      ";gtar;tar;ustar;bcpio;cpio;shar;zip;hqx;sit;sea;fif;bin;uu;exe;src;wsrc;hdf;";
  return list;
}

const std::string& TextList() {
  static const std::string list = ";txt;c;cpp;h;hpp;pdf;";
  return list;
}

const std::string& ImageList() {
  static const std::string list =
      ";gif;xbm;xpm;png;ief;jpeg;jpg;jpe;tiff;tif;rgb;g3f;xwd;pict;ppm;pgm;pbm;pnm;bmp;ras;pcd;cgm;"
      "mil;cal;fif;dsf;cmx;wi;dwg;dxf;svf;";
  return list;
}

const std::string& MediaList() {
  static const std::string list =
      ";rmvb;wmv;asf;rm;avi;mpeg;mpg;mpe;mp3;wma;wav;mp4;qt;mov;movie;ram;";
  return list;
}

const std::string& TorrentList() {
  static const std::string list = ";torrent;";
  return list;
}

const char* const kWebPageExtensions[] = {
    "html", "htm", "shtml", "dhtml", "asp", "aspx", "php", "jsp", "cgi",
};

bool InList(const std::string& list, const std::string& fileName) {
  std::string extension = GetFileExtension(fileName);
  if (extension.empty()) return false;
  // The delimiters force a whole-word match: "x.ar" looks for ";ar;", which does not match inside
  // ";tar;". A new list entry needs a ";" on both sides.
  return list.find(";" + extension + ";") != std::string::npos;
}

}  // namespace

std::string GetFileExtension(const std::string& fileName) {
  // Only the last dot counts: "a.tar.gz" gives "gz", and "name." gives an empty string, just like
  // a name without a dot.
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return std::string();
  return fileName.substr(dot + 1);
}

bool IsArchiveFile(const std::string& fileName) { return InList(ArchiveList(), fileName); }
bool IsTextFile(const std::string& fileName) { return InList(TextList(), fileName); }
bool IsImageFile(const std::string& fileName) { return InList(ImageList(), fileName); }
bool IsMediaFile(const std::string& fileName) { return InList(MediaList(), fileName); }
bool IsTorrentFile(const std::string& fileName) { return InList(TorrentList(), fileName); }

bool IsWebPageExt(const std::string& fileName) {
  if (fileName.find('.') == std::string::npos) return false;
  std::string extension = ToLowerAscii(GetFileExtension(fileName));
  for (const char* entry : kWebPageExtensions) {
    if (extension == entry) return true;
  }
  return false;
}

int FileClassOf(const std::string& fileName, bool testWebPage, bool testTorrent) {
  // Comes first, so a web extension wins whenever the caller allows this test.
  if (testWebPage && IsWebPageExt(fileName)) return kFileClassWebPage;
  if (IsArchiveFile(fileName)) return kFileClassArchive;
  if (IsTextFile(fileName)) return kFileClassText;
  if (IsImageFile(fileName)) return kFileClassImage;
  if (IsMediaFile(fileName)) return kFileClassMedia;
  if (testTorrent && IsTorrentFile(fileName)) return kFileClassTorrent;
  return kFileClassNone;
}

std::string TrimLeftOf(const std::string& text, const std::string& characters) {
  // The second argument is a set of characters, not a prefix; text made up only of them becomes
  // empty.
  size_t first = text.find_first_not_of(characters);
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimRightOf(const std::string& text, const std::string& characters) {
  size_t last = text.find_last_not_of(characters);
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

}  // namespace Ondrel
