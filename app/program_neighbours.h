// The main window's neighbours in the program: the hidden logic window and the page bridge behind the
// main window's faces. The start-up installs them before it creates the main window.
#pragma once

namespace app {

void InstallProgramNeighbours();

}  // namespace app
