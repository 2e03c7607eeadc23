// The faces the windows ask for must reach a font with the Chinese glyphs: the test prefix maps
// them, since without the mapping Wine quietly substitutes a face without them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/ui/gdi.h"

namespace {

TEST(ChineseFaces, TheRequestedFaceDrawsEveryGlyphOfAGbkText) {
  const wchar_t* const faces[] = {L"微软雅黑", L"宋体"};
  const std::wstring text = L"连接手机下载游戏，安装驱动失败！";
  HDC dc = CreateCompatibleDC(nullptr);
  for (const wchar_t* face : faces) {
    SCOPED_TRACE(testing::Message() << "face #" << (face == faces[0] ? 0 : 1));
    HFONT font = ui::CreateFaceFont(face, -12, FW_NORMAL, DEFAULT_CHARSET);
    ASSERT_NE(font, nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t got[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, got);
    EXPECT_STREQ(got, face);
    std::wstring glyphs(text.size(), L'\0');
    ASSERT_NE(GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()),
                               reinterpret_cast<WORD*>(&glyphs[0]), GGI_MARK_NONEXISTING_GLYPHS),
              GDI_ERROR);
    for (size_t i = 0; i < glyphs.size(); ++i) {
      EXPECT_NE(static_cast<WORD>(glyphs[i]), 0xFFFF) << "character " << i;
    }
    SIZE extent = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    EXPECT_GT(extent.cx, 0);
    SelectObject(dc, old);
    DeleteObject(font);
  }
  DeleteDC(dc);
}

}  // namespace
