@echo off
rem The sandbox's fake browser for Windows programs under Wine: a Unix
rem $BROWSER cannot be started from a Windows process, so the package's
rem wizard is given this batch file, which runs the same script with the
rem Windows node.exe. Its log path comes in Windows form.
setlocal
set "QUILL_FAKE_BROWSER_LOG=%QUILL_FAKE_BROWSER_LOG_WIN%"
node "%~dp0..\..\..\scripts\sandbox\fake-browser.js" %1
