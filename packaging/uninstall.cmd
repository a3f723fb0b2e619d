@echo off
rem Unregisters the Velmiro modules of this folder (x64\Velmiro.ax with the 64-bit regsvr32,
rem x86\Velmiro.ax with the 32-bit one). The settings stay; README.txt says how to remove them.
rem Run it from a command prompt started as administrator. Exit code 0 when neither is
rem registered afterwards (also when neither was), 1 otherwise.
setlocal
set "here=%~dp0"
set "clsid_key=HKLM\SOFTWARE\Classes\CLSID\{3E56F8DF-EA93-4D42-9233-BCE27D77B8F4}"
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

set "result=0"
if not defined regsvr32_x64 goto :x86
"%regsvr32_x64%" /u /s "%here%x64\Velmiro.ax"
call :check_unregistered /reg:64 x64
if errorlevel 1 set "result=1"
:x86
"%regsvr32_x86%" /u /s "%here%x86\Velmiro.ax"
call :check_unregistered "%view_x86%" x86
if errorlevel 1 set "result=1"
exit /b %result%

rem check_unregistered VIEW ARCH: after regsvr32 /u, whose exit code also says "failed" when
rem nothing was registered, the result is what the registry's view of that bitness shows: no
rem class, or a class served by another file, is unregistered for this module.
:check_unregistered
set "server="
for /f "tokens=2,*" %%a in ('reg query "%clsid_key%\InprocServer32" /ve %~1 2^>nul ^| findstr /i "REG_SZ REG_EXPAND_SZ"') do set "server=%%b"
if /i "%server%"=="%here%%2\Velmiro.ax" goto :still_registered
echo Velmiro: %2\Velmiro.ax is unregistered.
exit /b 0
:still_registered
echo Velmiro: %2\Velmiro.ax is still registered; the regsvr32 of its bitness could not unregister it. 1>&2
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
echo Velmiro: unregistering the modules needs administrator rights. 1>&2
echo Open a command prompt with "Run as administrator" and run this script again. 1>&2
exit /b 1
