/* A host in plain C. It uses no header of the kernel: it finds the factory by its ordinal and
 * calls the player through its table of methods by slot number, as hosts in other languages do.
 *
 *   c_host.exe FILE
 *
 * plays FILE to its end with the first-generation player and prints the states it passes through.
 * Exit status: 0 at the end of the file, 1 when the file could not be played, 2 on bad arguments
 * or a missing library. */
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

/* Ordinal of CreateCorePlayer: HRESULT (__stdcall*)(void** player, HWND host_window). */
#define CREATE_CORE_PLAYER_ORDINAL 3

/* Slots of the player's table: IUnknown's three, then the transport. */
enum {
  SLOT_RELEASE = 2,
  SLOT_OPEN = 4,
  SLOT_PLAY = 5,
  SLOT_STOP = 7,
};

/* The state message and its values. */
#define WM_PLAYER_STATE 0x2410
enum { STATE_PLAYING = 1, STATE_STOPPED = 2, STATE_OPENED = 4, STATE_END = 5, STATE_ERROR = 6 };

typedef HRESULT(__stdcall* CreateCorePlayerFn)(void** player, HWND host_window);
typedef ULONG(__stdcall* ReleaseFn)(void* self);
typedef int(__stdcall* OpenFn)(void* self, const wchar_t* path, void* options);
typedef int(__stdcall* TransportFn)(void* self);

static void* g_player;
static int g_status = 1;

static void* Slot(void* object, int slot) { return (*(void***)object)[slot]; }

static LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_PLAYER_STATE) return DefWindowProcW(window, message, wparam, lparam);
  switch ((int)wparam) {
    case STATE_OPENED:
      printf("opened\n");
      ((TransportFn)Slot(g_player, SLOT_PLAY))(g_player);
      break;
    case STATE_PLAYING:
      printf("playing\n");
      break;
    case STATE_END:
      printf("end of stream\n");
      g_status = 0;
      PostQuitMessage(0);
      break;
    case STATE_STOPPED:
    case STATE_ERROR:
      printf("stopped (state %d)\n", (int)wparam);
      PostQuitMessage(0);
      break;
    default:
      break;
  }
  return 0;
}

/* The README quotes this function's calls of the library; keep the two alike. */
int wmain(int argc, wchar_t** argv) {
  WNDCLASSW window_class = {0};
  HWND window;
  MSG message;

  if (argc != 2) {
    fprintf(stderr, "usage: c_host FILE\n");
    return 2;
  }
  HMODULE library = LoadLibraryW(L"trplayer.dll");
  if (!library) {
    fprintf(stderr, "trplayer.dll cannot be loaded\n");
    return 2;
  }
  CreateCorePlayerFn create = (CreateCorePlayerFn)(void*)GetProcAddress(
      library, MAKEINTRESOURCEA(CREATE_CORE_PLAYER_ORDINAL));

  window_class.lpfnWndProc = HostWindowProc;
  window_class.hInstance = GetModuleHandleW(NULL);
  window_class.lpszClassName = L"c_host";
  RegisterClassW(&window_class);
  window = CreateWindowW(L"c_host", L"c_host", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                         window_class.hInstance, NULL);
  if (!create || !window || FAILED(create(&g_player, window))) {
    fprintf(stderr, "the player cannot be created\n");
    FreeLibrary(library);
    return 2;
  }

  ((OpenFn)Slot(g_player, SLOT_OPEN))(g_player, argv[1], NULL);
  /* The window takes no keyboard input, so nothing needs translating. */
  while (GetMessageW(&message, NULL, 0, 0) > 0) DispatchMessageW(&message);
  ((TransportFn)Slot(g_player, SLOT_STOP))(g_player);
  ((ReleaseFn)Slot(g_player, SLOT_RELEASE))(g_player);
  DestroyWindow(window);
  FreeLibrary(library);
  return g_status;
}
