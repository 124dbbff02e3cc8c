@echo off
rem Updates Launcher.exe beside this file to the new exe given as the first
rem argument, through login-update.exe and LoginUpdateWorker.exe beside it.
rem For a script that is the updater itself, while Launcher.exe is not running:
rem --self names the tool as the launcher, so the helper waits for the tool.
rem Exit code: 0 updated, 1 not handed over (nothing changed), 2 the update
rem failed and was rolled back, or its outcome is unknown.
setlocal
set "HERE=%~dp0"
set "TOOL=%HERE%login-update.exe"
set "TARGET=%HERE%Launcher.exe"
"%TOOL%" hand-over --self --target "%TARGET%" --payload "%~1" --helper "%HERE%LoginUpdateWorker.exe"
set "CODE=%ERRORLEVEL%"
if not "%CODE%"=="0" (
  echo The update was not handed over: login-update exit code %CODE%
  exit /b 1
)
rem The helper replaces the exe and starts it with 1; wait until it is done.
"%TOOL%" status "%TARGET%" --wait 60 --json > "%HERE%last-update.json"
if errorlevel 1 (
  echo The outcome of the update is unknown.
  exit /b 2
)
find """state"":""succeeded""" "%HERE%last-update.json" > nul
if errorlevel 1 (
  echo The update failed and was rolled back:
  type "%HERE%last-update.json"
  exit /b 2
)
echo Updated.
exit /b 0
