// Stands for a hook library of a sound tool that a user may have injected into the host: the
// kernel only asks whether a module of this name is loaded, and then leaves the mixer alone.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, void*) { return TRUE; }
