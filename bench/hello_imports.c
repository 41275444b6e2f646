/* A hello-world with the Windows exe's imports: the loader maps the same
 * DLLs (and Wine runs their start-up) as for quillomar-cli.exe, so its CPU
 * time and peak working set are Wine's share of the exe's figures.
 * bench/wine.sh builds it and checks the two import lists still match. */
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <iphlpapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <stdio.h>
#include <userenv.h>
#include <winhttp.h>

/* Taken by address so that every import stays in the table; called never. */
static void *volatile imports[] = {
    (void *)RegCloseKey,                  /* advapi32 */
    (void *)BCryptCloseAlgorithmProvider, /* bcrypt */
    (void *)GetBestInterface,             /* iphlpapi */
    (void *)CoTaskMemFree,                /* ole32 */
    (void *)ShellExecuteW,                /* shell32 */
    (void *)IsWindow,                     /* user32 */
    (void *)GetUserProfileDirectoryW,     /* userenv */
    (void *)WinHttpCloseHandle,           /* winhttp */
    (void *)WSAGetLastError,              /* ws2_32 */
};

int main(void) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "hello\n", 6, &written, NULL); /* kernel32 */
  return imports[0] ? fflush(stdout) : 1;                                  /* msvcrt */
}
