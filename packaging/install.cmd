@echo off
rem Registers the Velmiro modules of this folder for all users of this computer: x64\Velmiro.ax
rem with the 64-bit regsvr32 and x86\Velmiro.ax with the 32-bit one; on 32-bit Windows only
rem the x86 module. Run it from a command prompt started as administrator.
rem Exit code 0 when both are registered; 1 otherwise, with nothing left registered.
setlocal
set "here=%~dp0"
call :choose_regsvr32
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
if defined PROCESSOR_ARCHITEW6432 goto :wow64_cmd
if /i "%PROCESSOR_ARCHITECTURE%"=="AMD64" goto :native64_cmd
if /i "%PROCESSOR_ARCHITECTURE%"=="x86" goto :native32_cmd
echo Velmiro: this Windows runs on %PROCESSOR_ARCHITECTURE%; Velmiro has modules for x64 and x86 only. 1>&2
exit /b 1
:wow64_cmd
set "regsvr32_x64=%SystemRoot%\Sysnative\regsvr32.exe"
set "regsvr32_x86=%SystemRoot%\SysWOW64\regsvr32.exe"
exit /b 0
:native64_cmd
set "regsvr32_x64=%SystemRoot%\System32\regsvr32.exe"
set "regsvr32_x86=%SystemRoot%\SysWOW64\regsvr32.exe"
exit /b 0
:native32_cmd
set "regsvr32_x86=%SystemRoot%\System32\regsvr32.exe"
exit /b 0

rem "net session" answers only to administrators.
:require_admin
net session >nul 2>&1
if not errorlevel 1 exit /b 0
echo Velmiro: registering the modules needs administrator rights. 1>&2
echo Open a command prompt with "Run as administrator" and run this script again. 1>&2
exit /b 1
