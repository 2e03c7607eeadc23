// The three-piece horizontal stretch of the text buttons and the dialog backgrounds: the left
// piece at 0, middle pieces at w, 2w, ... while x + w < width, the right piece at width - w.
#pragma once

namespace app {

enum Piece { kPieceLeft, kPieceMiddle, kPieceRight };

// Calls draw(piece, x) for every piece, left to right.
template <class Draw>
void StretchThreePieces(int pieceWidth, int width, Draw&& draw) {
  draw(kPieceLeft, 0);
  for (int x = pieceWidth; pieceWidth > 0 && x + pieceWidth < width; x += pieceWidth) {
    draw(kPieceMiddle, x);
  }
  draw(kPieceRight, width - pieceWidth);
}

}  // namespace app
