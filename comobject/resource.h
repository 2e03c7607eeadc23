// Resource ids of Pindle.dll, shared by the resource script and the code.
#pragma once

#define IDR_TYPELIB 1       // the type library (TYPELIB 1, where type library loaders look)
#define IDS_PROJNAME 100    // the project name
#define IDR_MGRDLCLICK 101  // registration script of the class (type "REGISTRY")
