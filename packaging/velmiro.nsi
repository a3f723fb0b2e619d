; The Velmiro setup program, built by scripts/package with Debian's makensis:
;
;   makensis -DVERSION=1.0.0 -DX64DIR=... -DX86DIR=... -DDOCDIR=... -DOUTFILE=... velmiro.nsi
;
; X64DIR and X86DIR hold Velmiro.ax, velmiro-settings.exe and velmiro-record.exe of each
; architecture; DOCDIR holds README.txt.
;
; Per machine, with administrator rights. On 64-bit Windows the x64 files go to the 64-bit
; Program Files\Velmiro and are registered with the 64-bit regsvr32, the x86 files to the 32-bit
; Program Files (x86)\Velmiro and are registered with the 32-bit one; on 32-bit Windows only the
; x86 files are installed, to Program Files\Velmiro. The setup is a 32-bit program: System32 is
; redirected to SysWOW64 for it, so the 64-bit regsvr32 is Sysnative\regsvr32.exe.
;
; Every run, of the setup and of the uninstaller, appends one line per step to
; %TEMP%\velmiro-setup.log (the TEMP of the user who runs it: C:\Windows\Temp for SYSTEM).
;
; Setup switches: /S silent; /NORESTART never offer a restart (3010 still says one is due);
; /ALLOWDOWNGRADE let an older version replace a newer one.
; Setup exit codes: 0 installed; 2 failed, and the machine is as it was before the setup
; started (the previous version's files, registrations, shortcuts and entry, or nothing);
; 740 started without administrator rights; 1 cancelled by the user; 1633 Windows on ARM, which the
; setup does not support; 1638 a newer version is installed (nothing changed); 3010 installed,
; and a file that a running application held was moved aside, to be deleted at the next restart
; (applications started from now on get the new files).
;
; How files are replaced: every new file is unpacked into a "setup.new" folder beside its
; place and each module is loaded there by the recorder of its own bitness
; (velmiro-record --check-module) before anything installed is touched. Then each installed
; file is renamed aside (NAME.TAG.old, which works for a file that a running program holds),
; the new one renamed into its place, and the modules registered. On a failure every step is
; undone; after success the old files are deleted, or at the next restart when still held.
;
; Uninstaller switches: /S silent; /REMOVESETTINGS remove the settings key (both registry views)
; as well, as the check box of its interactive run does; /NORESTART. Started with
; "_?=FOLDER" (QuietUninstallString does), it returns when its work is done, with exit code 0,
; 2 failed (nothing removed), or 3010 removed, but a file that a running application holds is
; deleted at the next restart. Without "_?=" the uninstaller copies itself to TEMP and that
; copy does the work after the started program has returned (NSIS's way, kept for the Start
; menu's and the Apps page's interactive runs).

!macro Require NAME
  !ifndef ${NAME}
    !error "define ${NAME} (see the top of velmiro.nsi)"
  !endif
!macroend
!insertmacro Require VERSION
!insertmacro Require X64DIR
!insertmacro Require X86DIR
!insertmacro Require DOCDIR
!insertmacro Require OUTFILE

Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include nsDialogs.nsh
!include x64.nsh

!define PRODUCT "Velmiro"
!define PUBLISHER "The Velmiro project"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmiro"
!define SETTINGS_KEY "SOFTWARE\ORVENT\LIVE\Velmiro"
!define CLASS_SERVER_KEY "SOFTWARE\Classes\CLSID\{3E56F8DF-EA93-4D42-9233-BCE27D77B8F4}\InprocServer32"
!define STAGE "setup.new"
!define LOG_NAME "velmiro-setup.log"
!define ERROR_FAILED 2
!define ERROR_ELEVATION_REQUIRED 740
!define ERROR_INSTALL_PLATFORM_UNSUPPORTED 1633
!define ERROR_PRODUCT_VERSION 1638
!define ERROR_SUCCESS_REBOOT_REQUIRED 3010
!define MOVEFILE_DELAY_UNTIL_REBOOT 4
!define SYNCHRONIZE 0x00100000
!define ADVICE "Close the applications that use Velmiro (video calls, browsers, recorders), check that security software lets the setup register Velmiro, and run the setup again."

Name "${PRODUCT} ${VERSION}"
Caption "${PRODUCT} ${VERSION} Setup"
UninstallCaption "${PRODUCT} ${VERSION} Uninstall"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
; The folders are fixed (see .onInit); there is no directory page.
InstallDir "$PROGRAMFILES\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

; The setup and its uninstaller are one program and carry the same version resource.
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Velmiro setup and uninstaller for the Velmiro screen-capture video source"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\velmiro-settings.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Set the capture region with Velmiro Settings"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
; When a held file waits for a restart, the finish page is the one place that offers it, with
; "later" chosen.
!define MUI_FINISHPAGE_TEXT_REBOOT "Velmiro ${VERSION} is installed, and applications started from now on use it. A running application still holds an old file, which Windows deletes when it next restarts."
!define MUI_FINISHPAGE_REBOOTLATER_DEFAULT
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

; Both folders, named in un.onInit (declared before the page that shows it).
Var UninstallFolders
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Velmiro will be removed from $UninstallFolders, and unregistered."
!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.OptionsPage un.OptionsLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The folder of the x86 files (the 32-bit Program Files) and, on 64-bit Windows, of the x64
; files ($INSTDIR, the 64-bit Program Files); the regsvr32 of each.
Var X86Folder
Var X86Regsvr32
Var X64Regsvr32
; The version the uninstall entry names before the setup changes anything, empty for none.
Var Installed
; Names the old files of this run (NAME.TAG.old): the time of the run, to the second.
Var Tag
Var NoRestart
Var LogPath
; Set by the uninstaller's check box or /REMOVESETTINGS.
Var RemoveSettings
Var RemoveSettingsBox

; Appends "TIME TEXT" to the log; leaves the registers as they were.
!macro LogLineFunction UN
Function ${UN}LogLine
  Exch $R0
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  ClearErrors
  FileOpen $7 "$LogPath" a
  ${IfNot} ${Errors}
    FileSeek $7 0 END
    FileWriteUTF16LE $7 "$2-$1-$0 $4:$5:$6 $R0$\r$\n"
    FileClose $7
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $R0
FunctionEnd
!macroend
!insertmacro LogLineFunction ""
!insertmacro LogLineFunction "un."

!macro Log TEXT
  Push "${TEXT}"
  !ifdef __UNINSTALL__
    Call un.LogLine
  !else
    Call LogLine
  !endif
!macroend
!define Log "!insertmacro Log"

; A step shown in the details list and written to the log.
!macro Step TEXT
  DetailPrint "${TEXT}"
  ${Log} "${TEXT}"
!macroend
!define Step "!insertmacro Step"

; Opens the log with a line naming the program, its version and its command line. A log that
; does not exist yet starts with the byte order mark of its UTF-16 text.
!macro OpenLog WHAT
  StrCpy $LogPath "$TEMP\${LOG_NAME}"
  ${IfNot} ${FileExists} "$LogPath"
    ClearErrors
    FileOpen $0 "$LogPath" w
    ${IfNot} ${Errors}
      FileWriteWord $0 0xFEFF
      FileClose $0
    ${EndIf}
  ${EndIf}
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  StrCpy $Tag "$2$1$0$4$5$6"
  ${GetParameters} $0
  ${Log} "${WHAT} ${VERSION} started: $\"$EXEPATH$\" $0"
!macroend

; Sets the folders and regsvr32 paths for this Windows, and the registry view of the
; uninstall entry: the 64-bit one on 64-bit Windows.
!macro ChooseFolders UN
Function ${UN}ChooseFolders
  SetShellVarContext all
  ${If} ${RunningX64}
    SetRegView 64
    StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    StrCpy $X86Folder "$PROGRAMFILES32\${PRODUCT}"
    StrCpy $X64Regsvr32 "$WINDIR\Sysnative\regsvr32.exe"
    StrCpy $X86Regsvr32 "$WINDIR\SysWOW64\regsvr32.exe"
  ${Else}
    StrCpy $INSTDIR "$PROGRAMFILES32\${PRODUCT}"
    StrCpy $X86Folder "$PROGRAMFILES32\${PRODUCT}"
    StrCpy $X64Regsvr32 ""
    StrCpy $X86Regsvr32 "$WINDIR\System32\regsvr32.exe"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro ChooseFolders ""
!insertmacro ChooseFolders "un."

; Reads the switches both programs take.
!macro ReadSwitches
  ${GetParameters} $0
  StrCpy $NoRestart 0
  ClearErrors
  ${GetOptions} $0 "/NORESTART" $1
  ${IfNot} ${Errors}
    StrCpy $NoRestart 1
  ${EndIf}
!macroend

; Refuses what the setup cannot do here: without administrator rights, and on Windows on ARM,
; where the x64 module would have to be registered by an emulated x64 regsvr32 that Windows
; does not provide beside its native one.
!macro RequireSupportedMachine
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    ${Log} "Refused: no administrator rights"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is installed for all users of this computer and needs administrator rights.$\r$\n$\r$\nStart the program again and allow it to make changes." /SD IDOK
    SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
    Quit
  ${EndIf}
  ${If} ${IsNativeARM64}
    ${Log} "Refused: Windows on ARM"
    MessageBox MB_OK|MB_ICONSTOP "This computer runs Windows on ARM. ${PRODUCT} has modules for x64 and x86 Windows only; this setup does not install on ARM." /SD IDOK
    SetErrorLevel ${ERROR_INSTALL_PLATFORM_UNSUPPORTED}
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro OpenLog "Setup"
  !insertmacro RequireSupportedMachine
  !insertmacro ReadSwitches
  Call ChooseFolders
  ReadRegStr $Installed HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $Installed == ""
    ${Log} "No installed version"
    Return
  ${EndIf}
  ${Log} "Installed: $Installed"
  ${VersionCompare} "$Installed" "${VERSION}" $1
  ${If} $1 == 1
    ClearErrors
    ${GetOptions} $0 "/ALLOWDOWNGRADE" $1
    ${If} ${Errors}
      ${Log} "Refused: $Installed is newer than ${VERSION}; nothing changed"
      MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} $Installed is installed, which is newer than this setup's ${VERSION}. Nothing was changed.$\r$\n$\r$\nTo go back to ${VERSION} all the same, run this setup with /ALLOWDOWNGRADE." /SD IDOK
      SetErrorLevel ${ERROR_PRODUCT_VERSION}
      Quit
    ${EndIf}
    ${Log} "Replacing the newer $Installed with ${VERSION} (/ALLOWDOWNGRADE)"
  ${EndIf}
FunctionEnd

; --- The install's steps, each over every file of both folders -------------------------------

; Calls MACRO FOLDER NAME for every file that the setup installs on this Windows.
!macro ForEachFile MACRO
  ${If} ${RunningX64}
    !insertmacro ${MACRO} "$INSTDIR" "Velmiro.ax"
    !insertmacro ${MACRO} "$INSTDIR" "velmiro-settings.exe"
    !insertmacro ${MACRO} "$INSTDIR" "velmiro-record.exe"
  ${EndIf}
  !insertmacro ${MACRO} "$X86Folder" "Velmiro.ax"
  !insertmacro ${MACRO} "$X86Folder" "velmiro-settings.exe"
  !insertmacro ${MACRO} "$X86Folder" "velmiro-record.exe"
  !insertmacro ${MACRO} "$INSTDIR" "README.txt"
  !insertmacro ${MACRO} "$INSTDIR" "uninstall.exe"
!macroend

; Moves the installed file aside and the staged one into its place; on a failure, jumps to
; the function's put_back label with $R1 saying what failed.
!macro ReplaceFile FOLDER NAME
  ${If} ${FileExists} "${FOLDER}\${NAME}"
    ClearErrors
    Rename "${FOLDER}\${NAME}" "${FOLDER}\${NAME}.$Tag.old"
    ${If} ${Errors}
      StrCpy $R1 "${FOLDER}\${NAME} cannot be moved aside"
      Goto put_back
    ${EndIf}
  ${EndIf}
  ClearErrors
  Rename "${FOLDER}\${STAGE}\${NAME}" "${FOLDER}\${NAME}"
  ${If} ${Errors}
    StrCpy $R1 "${FOLDER}\${NAME} cannot be put in place"
    Goto put_back
  ${EndIf}
  ${Log} "Placed ${FOLDER}\${NAME}"
!macroend

; Undoes ReplaceFile, whatever part of it was done: a new file in place is deleted (it is held
; by nobody yet) and the old one renamed back.
!macro PutBackFile FOLDER NAME
  ${IfNot} ${FileExists} "${FOLDER}\${STAGE}\${NAME}"
    Delete "${FOLDER}\${NAME}"
  ${EndIf}
  ${If} ${FileExists} "${FOLDER}\${NAME}.$Tag.old"
    Rename "${FOLDER}\${NAME}.$Tag.old" "${FOLDER}\${NAME}"
    ${Log} "Put back ${FOLDER}\${NAME}"
  ${EndIf}
!macroend

; Deletes the old file of this run; one that a running program holds is deleted at the next
; restart (the reboot flag is set).
!macro DeleteOldFile FOLDER NAME
  ${If} ${FileExists} "${FOLDER}\${NAME}.$Tag.old"
    Delete "${FOLDER}\${NAME}.$Tag.old"
    ${If} ${FileExists} "${FOLDER}\${NAME}.$Tag.old"
      Delete /REBOOTOK "${FOLDER}\${NAME}.$Tag.old"
      ${Step} "In use, deleted at the next restart: ${FOLDER}\${NAME}.$Tag.old"
    ${EndIf}
  ${EndIf}
!macroend

; Deletes what earlier runs moved aside (NAME.TAG.old) and no running program holds any more;
; a file still held already waits for the next restart, and the reboot flag says so.
!macro RemoveLeftoversFunction UN
Function ${UN}RemoveLeftovers
  Exch $R0
  Delete "$R0\*.old"
  ${If} ${FileExists} "$R0\*.old"
    SetRebootFlag true
    ${Step} "In use, deleted at the next restart: the old files in $R0"
  ${EndIf}
  Pop $R0
FunctionEnd
!macroend
!insertmacro RemoveLeftoversFunction ""
!insertmacro RemoveLeftoversFunction "un."

; The size of one installed file, in bytes, added to $R2.
!macro AddFileSize FOLDER NAME
  ClearErrors
  FileOpen $0 "${FOLDER}\${NAME}" r
  ${IfNot} ${Errors}
    FileSeek $0 0 END $1
    FileClose $0
    IntOp $R2 $R2 + $1
  ${EndIf}
!macroend

; Runs "velmiro-record --check-module" of a staged folder on the module staged beside it.
; Sets $R1 to what failed, or leaves it empty.
!macro CheckModule FOLDER ARCH
  ${Step} "Checking the ${ARCH} module"
  nsExec::ExecToStack '"${FOLDER}\${STAGE}\velmiro-record.exe" --check-module "${FOLDER}\${STAGE}\Velmiro.ax"'
  Pop $0
  Pop $1
  ${Log} "velmiro-record --check-module: exit code $0: $1"
  ${If} $0 != 0
    StrCpy $R1 "the new ${ARCH} module did not pass its check (velmiro-record --check-module: $0)"
  ${EndIf}
!macroend

; Registers a module; sets $R1 to what failed, or leaves it empty.
!macro RegisterModule REGSVR32 FOLDER ARCH
  ${Step} "Registering the ${ARCH} module with $\"${REGSVR32}$\""
  ClearErrors
  ExecWait '"${REGSVR32}" /s "${FOLDER}\Velmiro.ax"' $0
  ${If} ${Errors}
    StrCpy $R1 "the ${ARCH} module could not be registered: $\"${REGSVR32}$\" did not start"
  ${ElseIf} $0 != 0
    StrCpy $R1 "the ${ARCH} module could not be registered: $\"${REGSVR32}$\" ended with exit code $0"
  ${EndIf}
!macroend

!macro UnregisterModule REGSVR32 FOLDER ARCH
  ${Step} "Unregistering the ${ARCH} module"
  ExecWait '"${REGSVR32}" /u /s "${FOLDER}\Velmiro.ax"' $0
  ${Log} "$\"${REGSVR32}$\" /u: exit code $0"
!macroend

; The message of a failed setup, the log line and the exit code; $R1 says what failed and
; $R3 what is installed now.
!macro FailSetup
  ${Step} "Failed: $R1. $R3"
  MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} ${VERSION} was not installed: $R1.$\r$\n$\r$\n$R3$\r$\n$\r$\n${ADVICE}$\r$\n$\r$\nThe steps of the setup are in $LogPath." /SD IDOK
  SetErrorLevel ${ERROR_FAILED}
  Abort "${PRODUCT} ${VERSION} was not installed: $R1."
!macroend

; Puts the machine back as it was before the setup: what was registered with the new modules
; is unregistered (where nothing was before) or registered again with the old ones, the old
; files are back, and the folders the setup made are gone.
; $R6 is 1 once files are being replaced; $R1, what failed, is kept, and $R3 says what is
; installed now.
Function PutBack
  ${Step} "Putting back what was there before"
  StrCpy $R7 $R1
  ${If} $R6 != 1
    Goto remove_stage
  ${EndIf}
  ${If} ${RunningX64}
    ${IfNot} ${FileExists} "$INSTDIR\Velmiro.ax.$Tag.old"
    ${AndIfNot} ${FileExists} "$INSTDIR\${STAGE}\Velmiro.ax"
      !insertmacro UnregisterModule "$X64Regsvr32" "$INSTDIR" "new x64"
    ${EndIf}
  ${EndIf}
  ${IfNot} ${FileExists} "$X86Folder\Velmiro.ax.$Tag.old"
  ${AndIfNot} ${FileExists} "$X86Folder\${STAGE}\Velmiro.ax"
    !insertmacro UnregisterModule "$X86Regsvr32" "$X86Folder" "new x86"
  ${EndIf}
  ${If} ${RunningX64}
    StrCpy $R4 0
    ${If} ${FileExists} "$INSTDIR\Velmiro.ax.$Tag.old"
      StrCpy $R4 1
    ${EndIf}
  ${EndIf}
  StrCpy $R5 0
  ${If} ${FileExists} "$X86Folder\Velmiro.ax.$Tag.old"
    StrCpy $R5 1
  ${EndIf}
  !insertmacro ForEachFile PutBackFile
  ; Registered again with the old modules, so that their own entries are what is registered.
  StrCpy $R1 ""
  ${If} ${RunningX64}
  ${AndIf} $R4 == 1
    !insertmacro RegisterModule "$X64Regsvr32" "$INSTDIR" "previous x64"
  ${EndIf}
  ${If} $R5 == 1
    !insertmacro RegisterModule "$X86Regsvr32" "$X86Folder" "previous x86"
  ${EndIf}
  ${If} $R1 != ""
    StrCpy $R3 "$R3 But $R1: run the setup of ${PRODUCT} $Installed to repair it."
  ${EndIf}
  StrCpy $R1 $R7
remove_stage:
  Call RemoveStage
  ; Only empty folders go: those the setup made.
  RMDir "$X86Folder"
  RMDir "$INSTDIR"
FunctionEnd

Function RemoveStage
  SetOutPath "$TEMP"
  RMDir /r "$INSTDIR\${STAGE}"
  RMDir /r "$X86Folder\${STAGE}"
FunctionEnd

; $R3: what is installed after a failure.
Function DescribeWhatStays
  ${If} $Installed != ""
    StrCpy $R3 "${PRODUCT} $Installed is installed as before."
  ${Else}
    StrCpy $R3 "Nothing of ${PRODUCT} is installed."
  ${EndIf}
FunctionEnd

Section "Velmiro"
  SetOverwrite on
  StrCpy $R1 ""
  StrCpy $R6 0
  Call DescribeWhatStays
  ; A stage left by a setup that was cut short is not trusted.
  Call RemoveStage
  ${Step} "Unpacking the files of ${PRODUCT} ${VERSION}"
  ClearErrors
  ${If} ${RunningX64}
    SetOutPath "$INSTDIR\${STAGE}"
    File "${X64DIR}\Velmiro.ax"
    File "${X64DIR}\velmiro-settings.exe"
    File "${X64DIR}\velmiro-record.exe"
  ${EndIf}
  SetOutPath "$X86Folder\${STAGE}"
  File "${X86DIR}\Velmiro.ax"
  File "${X86DIR}\velmiro-settings.exe"
  File "${X86DIR}\velmiro-record.exe"
  SetOutPath "$INSTDIR\${STAGE}"
  File "${DOCDIR}\README.txt"
  WriteUninstaller "$INSTDIR\${STAGE}\uninstall.exe"
  ${If} ${Errors}
    StrCpy $R1 "its files could not be unpacked"
    Goto put_back
  ${EndIf}

  ${If} ${RunningX64}
    !insertmacro CheckModule "$INSTDIR" "x64"
    StrCmp $R1 "" 0 put_back
  ${EndIf}
  !insertmacro CheckModule "$X86Folder" "x86"
  StrCmp $R1 "" 0 put_back

  ${Step} "Replacing the files"
  StrCpy $R6 1
  !insertmacro ForEachFile ReplaceFile

  ${If} ${RunningX64}
    !insertmacro RegisterModule "$X64Regsvr32" "$INSTDIR" "x64"
    StrCmp $R1 "" 0 put_back
  ${EndIf}
  !insertmacro RegisterModule "$X86Regsvr32" "$X86Folder" "x86"
  StrCmp $R1 "" 0 put_back

  ${Step} "Writing the shortcuts and the uninstall entry"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Velmiro Settings.lnk" "$INSTDIR\velmiro-settings.exe" "" "" 0 SW_SHOWNORMAL "" "Set the region and frame rate that Velmiro captures"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall Velmiro.lnk" "$INSTDIR\uninstall.exe"

  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "$INSTDIR\README.txt"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmiro-settings.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  StrCpy $R2 0
  !insertmacro ForEachFile AddFileSize
  IntOp $R2 $R2 / 1024
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $R2

  ${Step} "Deleting the files of the previous version"
  !insertmacro ForEachFile DeleteOldFile
  ; And those of earlier upgrades whose programs have ended since.
  Push "$X86Folder"
  Call RemoveLeftovers
  Push "$INSTDIR"
  Call RemoveLeftovers
  Call RemoveStage
  ${If} ${RebootFlag}
    SetErrorLevel ${ERROR_SUCCESS_REBOOT_REQUIRED}
    ${Step} "Installed ${PRODUCT} ${VERSION}; exit code 3010: an old file is deleted at the next restart"
    ${If} $NoRestart == 1
      ; The finish page then offers no restart.
      SetRebootFlag false
    ${EndIf}
  ${Else}
    ${Step} "Installed ${PRODUCT} ${VERSION}"
  ${EndIf}
  Return

put_back:
  Call PutBack
  !insertmacro FailSetup
SectionEnd

; --- The uninstaller -----------------------------------------------------------------------

; The run that un.RemoveOwnFile starts: waits (at most 30 s) for the uninstaller with process id
; PID to end, deletes its file and folder, and leaves its own file in TEMP to be deleted at the
; next restart, as NSIS does with its usual copy.
!macro CleanUpAfter PID
  System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i ${PID}) p .r2'
  ${If} $2 P<> 0
    System::Call 'kernel32::WaitForSingleObject(p r2, i 30000) i .r3'
    System::Call 'kernel32::CloseHandle(p r2)'
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ${Log} "Cleaning up: $INSTDIR\uninstall.exe cannot be deleted"
  ${Else}
    ${Log} "Cleaning up: deleted $INSTDIR\uninstall.exe"
  ${EndIf}
  System::Call 'kernel32::MoveFileExW(w "$EXEPATH", p 0, i ${MOVEFILE_DELAY_UNTIL_REBOOT})'
!macroend

Function un.onInit
  !insertmacro OpenLog "Uninstall"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/CLEANUP=" $1
  ${IfNot} ${Errors}
    !insertmacro CleanUpAfter $1
    Quit
  ${EndIf}
  !insertmacro RequireSupportedMachine
  !insertmacro ReadSwitches
  Call un.ChooseFolders
  ${If} ${RunningX64}
    StrCpy $UninstallFolders "$INSTDIR (64-bit) and $X86Folder (32-bit)"
  ${Else}
    StrCpy $UninstallFolders "$INSTDIR"
  ${EndIf}
  StrCpy $RemoveSettings 0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveSettings 1
  ${EndIf}
FunctionEnd

Function un.OptionsPage
  !insertmacro MUI_HEADER_TEXT "Settings" "Keep or remove the capture region and frame rate."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "Velmiro keeps its settings (the capture region and frame rate, for all users) so that a later installation starts from them."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "&Remove the Velmiro settings as well"
  Pop $RemoveSettingsBox
  ${If} $RemoveSettings == 1
    ${NSD_Check} $RemoveSettingsBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function un.OptionsLeave
  ${NSD_GetState} $RemoveSettingsBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $RemoveSettings 1
  ${Else}
    StrCpy $RemoveSettings 0
  ${EndIf}
FunctionEnd

; Unregisters a module of the uninstall; sets $R1 when it stays registered in the view of
; its bitness (a regsvr32 that fails for a module that nothing names is no failure).
!macro UnregisterInstalled REGSVR32 FOLDER ARCH VIEW
  ${If} ${FileExists} "${FOLDER}\Velmiro.ax"
    !insertmacro UnregisterModule "${REGSVR32}" "${FOLDER}" "${ARCH}"
    SetRegView ${VIEW}
    ReadRegStr $1 HKLM "${CLASS_SERVER_KEY}" ""
    ${If} ${RunningX64}
      SetRegView 64
    ${EndIf}
    ${If} $1 == "${FOLDER}\Velmiro.ax"
      StrCpy $R1 "the ${ARCH} module could not be unregistered: $\"${REGSVR32}$\" ended with exit code $0"
    ${EndIf}
  ${EndIf}
!macroend

; Deletes one installed file; one that a running program holds is renamed aside within its
; folder, so that its name is free for a later installation, and deleted at the next restart.
!macro RemoveFile FOLDER NAME
  ${If} ${FileExists} "${FOLDER}\${NAME}"
    Delete "${FOLDER}\${NAME}"
    ${If} ${FileExists} "${FOLDER}\${NAME}"
      ClearErrors
      Rename "${FOLDER}\${NAME}" "${FOLDER}\${NAME}.$Tag.old"
      ${If} ${Errors}
        Delete /REBOOTOK "${FOLDER}\${NAME}"
      ${Else}
        Delete /REBOOTOK "${FOLDER}\${NAME}.$Tag.old"
      ${EndIf}
      ${Step} "In use, deleted at the next restart: ${FOLDER}\${NAME}"
    ${EndIf}
  ${EndIf}
!macroend

; The uninstaller's own file. The usual copy in TEMP deletes it: the program in the folder has
; ended, or ends in a moment. A run in place (started with "_?=", as QuietUninstallString
; does) cannot delete or move its own file, which NSIS keeps open: it starts a copy of itself
; from TEMP (/CLEANUP, see un.onInit) that deletes the file and the folder once this process
; has ended. Until then the folder holds that one file and nothing else of Velmiro.
Function un.RemoveOwnFile
  ${If} "$EXEPATH" != "$INSTDIR\uninstall.exe"
    StrCpy $0 0
    ${Do}
      Delete "$INSTDIR\uninstall.exe"
      ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
        Return
      ${EndIf}
      Sleep 200
      IntOp $0 $0 + 1
    ${LoopUntil} $0 >= 25
    !insertmacro RemoveFile "$INSTDIR" "uninstall.exe"
    Return
  ${EndIf}
  StrCpy $1 "$TEMP\velmiro-uninstall-$Tag.exe"
  ClearErrors
  CopyFiles /SILENT "$EXEPATH" "$1"
  ${If} ${Errors}
    !insertmacro RemoveFile "$INSTDIR" "uninstall.exe"
    Return
  ${EndIf}
  System::Call 'kernel32::GetCurrentProcessId() i .r0'
  ${Log} "Starting $1 to delete this uninstaller and its folder once it has ended"
  Exec '"$1" /S /CLEANUP=$0 _?=$INSTDIR'
FunctionEnd

!macro RemoveSettingsKey
  DeleteRegKey HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\ORVENT\LIVE"
  DeleteRegKey /ifempty HKLM "SOFTWARE\ORVENT"
!macroend

Section "Uninstall"
  StrCpy $R1 ""
  ${If} ${RunningX64}
    !insertmacro UnregisterInstalled "$X64Regsvr32" "$INSTDIR" "x64" 64
  ${EndIf}
  !insertmacro UnregisterInstalled "$X86Regsvr32" "$X86Folder" "x86" 32
  ${If} $R1 != ""
    ; Registered again, so that nothing is half removed.
    ${If} ${RunningX64}
    ${AndIf} ${FileExists} "$INSTDIR\Velmiro.ax"
      ExecWait '"$X64Regsvr32" /s "$INSTDIR\Velmiro.ax"'
    ${EndIf}
    ${If} ${FileExists} "$X86Folder\Velmiro.ax"
      ExecWait '"$X86Regsvr32" /s "$X86Folder\Velmiro.ax"'
    ${EndIf}
    ${Step} "Failed: $R1; nothing was removed"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} was not uninstalled: $R1. Nothing was removed.$\r$\n$\r$\n${ADVICE}$\r$\n$\r$\nThe steps are in $LogPath." /SD IDOK
    SetErrorLevel ${ERROR_FAILED}
    Abort "${PRODUCT} was not uninstalled: $R1."
  ${EndIf}

  ${Step} "Removing the files"
  ; A folder that is the working directory cannot be removed.
  SetOutPath "$TEMP"
  ${If} ${RunningX64}
    !insertmacro RemoveFile "$INSTDIR" "Velmiro.ax"
    !insertmacro RemoveFile "$INSTDIR" "velmiro-settings.exe"
    !insertmacro RemoveFile "$INSTDIR" "velmiro-record.exe"
  ${EndIf}
  !insertmacro RemoveFile "$X86Folder" "Velmiro.ax"
  !insertmacro RemoveFile "$X86Folder" "velmiro-settings.exe"
  !insertmacro RemoveFile "$X86Folder" "velmiro-record.exe"
  !insertmacro RemoveFile "$INSTDIR" "README.txt"
  RMDir /r "$INSTDIR\${STAGE}"
  RMDir /r "$X86Folder\${STAGE}"
  Push "$X86Folder"
  Call un.RemoveLeftovers
  Push "$INSTDIR"
  Call un.RemoveLeftovers
  Call un.RemoveOwnFile
  Delete "$SMPROGRAMS\${PRODUCT}\Velmiro Settings.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall Velmiro.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; A folder that still holds a file in use goes at the next restart, after its files; the
  ; uninstaller's own file alone is no such file (un.RemoveOwnFile).
  RMDir /REBOOTOK "$X86Folder"
  ${If} ${RebootFlag}
    RMDir /REBOOTOK "$INSTDIR"
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${If} $RemoveSettings == 1
    ${Step} "Removing the settings"
    ${If} ${RunningX64}
      SetRegView 64
      !insertmacro RemoveSettingsKey
    ${EndIf}
    SetRegView 32
    !insertmacro RemoveSettingsKey
  ${EndIf}
  ${IfNot} ${RebootFlag}
    ${Step} "Uninstalled ${PRODUCT}"
    Return
  ${EndIf}
  SetErrorLevel ${ERROR_SUCCESS_REBOOT_REQUIRED}
  ${Step} "Uninstalled ${PRODUCT}; exit code 3010: a file in use is deleted at the next restart"
  ${If} $NoRestart == 0
    MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONINFORMATION "${PRODUCT} is uninstalled. A running application still holds one of its files, which Windows deletes when it next restarts; applications started from now on no longer see ${PRODUCT}.$\r$\n$\r$\nRestart now?" /SD IDNO IDNO +2
    Reboot
  ${EndIf}
SectionEnd
