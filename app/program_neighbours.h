// The main window's neighbours in the program: the hidden logic window behind the main window's
// face. The start-up installs them before it creates the main window.
#pragma once

namespace app {

void InstallProgramNeighbours();

}  // namespace app
