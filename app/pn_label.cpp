/*
 * Keeps a label's text, colour, font and offset and draws them over the snapshot held by the base
 * class. A new font, colour or text repaints at once, while a new offset waits for the next paint.
 */
#include "app/pn_label.h"

namespace app {

CpnLabel::CpnLabel() : PnControl(L"CpnLabel") { font_ = CreatePnFont(-14, false, false, false); }

CpnLabel::~CpnLabel() {
  if (font_ != nullptr) DeleteObject(font_);
}

void CpnLabel::SetFont(int height, bool underline, bool bold, bool useSimSun) {
  if (font_ != nullptr) DeleteObject(font_);
  font_ = CreatePnFont(height, underline, bold, useSimSun);
  RedrawNow();
}

void CpnLabel::SetColor(COLORREF colour) {
  colour_ = colour;
  RedrawNow();
}

void CpnLabel::SetText(const std::wstring& text) {
  text_ = text;
  RedrawNow();
}

void CpnLabel::SnapshotBackground() {
  if (hwnd() == nullptr) return;
  EnableWindow(hwnd(), FALSE);
  PnControl::SnapshotBackground();
}

void CpnLabel::DrawContent(HDC dc) {
  if (text_.empty()) return;
  RECT rc;
  GetClientRect(hwnd(), &rc);
  // The rectangle is moved, not shrunk: with dy_ at 2 the centred line sits 2 pixels lower.
  OffsetRect(&rc, dx_, dy_);
  ui::DrawTransparentText(dc, text_.c_str(), rc, font_, colour_,
                          DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
}

}  // namespace app
