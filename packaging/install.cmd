@echo off
rem Registers the Velmiro modules of this folder for all users of this computer: x64\Velmiro.ax
rem with the 64-bit regsvr32 and x86\Velmiro.ax with the 32-bit one; on 32-bit Windows only
rem the x86 module. Run it from a command prompt started as administrator.
rem Exit code 0 when both are registered; 1 otherwise, with nothing left registered.
setlocal
set "here=%~dp0"
set "self=%~nx0"
call :detect_explorer
call :main
set "result=%errorlevel%"
if defined from_explorer pause
exit /b %result%

rem Explorer starts a script as cmd /c ""PATH" ", and its window closes when the script ends:
rem then the script waits for a key first. Started from a prompt or by a deployment tool
rem (cmd /c "PATH" ARGUMENTS), it does not wait. Without its quotes, Explorer's command line
rem ends in the script's name and one space.
:detect_explorer
set "from_explorer="
if not defined cmdcmdline exit /b 0
set "line=%cmdcmdline:"=%"
call set "marked=%%line:%self% =@@END@@%%"
if "%marked:~-7%"=="@@END@@" set "from_explorer=1"
exit /b 0

:main
call :choose_regsvr32
if errorlevel 1 exit /b 1
call :require_modules
if errorlevel 1 exit /b 1
call :require_admin
if errorlevel 1 exit /b 1

if not defined regsvr32_x64 goto :x86
"%regsvr32_x64%" /s "%here%x64\Velmiro.ax"
if errorlevel 1 goto :x64_failed
echo Velmiro: registered x64\Velmiro.ax for 64-bit applications.
:x86
"%regsvr32_x86%" /s "%here%x86\Velmiro.ax"
if errorlevel 1 goto :x86_failed
echo Velmiro: registered x86\Velmiro.ax for 32-bit applications.
echo Velmiro is installed: choose "Velmiro" as the camera in your applications.
exit /b 0

:x64_failed
echo Velmiro: "%regsvr32_x64%" could not register x64\Velmiro.ax; nothing is registered. 1>&2
exit /b 1

:x86_failed
if defined regsvr32_x64 "%regsvr32_x64%" /u /s "%here%x64\Velmiro.ax"
echo Velmiro: "%regsvr32_x86%" could not register x86\Velmiro.ax; nothing is registered. 1>&2
exit /b 1

rem The regsvr32 of each architecture. A 32-bit cmd on 64-bit Windows (PROCESSOR_ARCHITEW6432
rem set) sees SysWOW64 in place of System32 and reaches the 64-bit System32 as Sysnative.
:choose_regsvr32
set "regsvr32_x64="
set "regsvr32_x86="
if /i "%PROCESSOR_ARCHITEW6432%"=="AMD64" goto :wow64_cmd
if defined PROCESSOR_ARCHITEW6432 goto :unsupported
if /i "%PROCESSOR_ARCHITECTURE%"=="AMD64" goto :native64_cmd
if /i "%PROCESSOR_ARCHITECTURE%"=="x86" goto :native32_cmd
:unsupported
if defined PROCESSOR_ARCHITEW6432 set "PROCESSOR_ARCHITECTURE=%PROCESSOR_ARCHITEW6432%"
echo Velmiro: this Windows runs on %PROCESSOR_ARCHITECTURE%; Velmiro has modules for x64 and x86 Windows only. 1>&2
exit /b 1
:wow64_cmd
set "regsvr32_x64=%SystemRoot%\Sysnative\regsvr32.exe"
set "regsvr32_x86=%SystemRoot%\SysWOW64\regsvr32.exe"
set "view_x86=/reg:32"
exit /b 0
:native64_cmd
set "regsvr32_x64=%SystemRoot%\System32\regsvr32.exe"
set "regsvr32_x86=%SystemRoot%\SysWOW64\regsvr32.exe"
set "view_x86=/reg:32"
exit /b 0
:native32_cmd
set "regsvr32_x86=%SystemRoot%\System32\regsvr32.exe"
set "view_x86="
exit /b 0

rem The modules beside this script: missing when the script was started from inside the zip,
rem which Explorer shows as a folder but extracts only the file that is started.
:require_modules
if not exist "%here%x86\Velmiro.ax" goto :modules_missing
if defined regsvr32_x64 if not exist "%here%x64\Velmiro.ax" goto :modules_missing
exit /b 0
:modules_missing
echo Velmiro: "%here%" has no x64\Velmiro.ax and x86\Velmiro.ax beside this script. 1>&2
echo Extract the whole zip first (in Explorer: right-click it, "Extract All..."), then run %~nx0 from the extracted folder. 1>&2
exit /b 1

rem "net session" answers only to administrators.
:require_admin
net session >nul 2>&1
if not errorlevel 1 exit /b 0
echo Velmiro: registering the modules needs administrator rights. 1>&2
echo Open a command prompt with "Run as administrator" and run this script again. 1>&2
exit /b 1
