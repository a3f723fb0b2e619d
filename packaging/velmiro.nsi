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
; Exit codes: 0 installed; 2 failed (a message says why; nothing of Velmiro is left registered
; or installed); 740 started without administrator rights; 3010 installed, and a file that a
; running application holds is replaced when Windows restarts.
;
; The uninstaller keeps the settings key (both registry views) unless its check box, or
; /REMOVESETTINGS on the command line of a silent run, asks to remove it.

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
!include nsDialogs.nsh
!include x64.nsh

!define PRODUCT "Velmiro"
!define PUBLISHER "The Velmiro project"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmiro"
!define SETTINGS_KEY "SOFTWARE\ORVENT\LIVE\Velmiro"
!define ERROR_FAILED 2
!define ERROR_ELEVATION_REQUIRED 740
!define ERROR_SUCCESS_REBOOT_REQUIRED 3010

Name "${PRODUCT} ${VERSION}"
Caption "${PRODUCT} ${VERSION} Setup"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
; The folders are fixed (see .onInit); there is no directory page.
InstallDir "$PROGRAMFILES\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Velmiro setup: installs the Velmiro screen-capture video source"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\velmiro-settings.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Set the capture region with Velmiro Settings"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.OptionsPage un.OptionsLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The folder of the x86 files (the 32-bit Program Files) and, on 64-bit Windows, of the x64
; files ($INSTDIR, the 64-bit Program Files); the regsvr32 of each.
Var X86Folder
Var X86Regsvr32
Var X64Regsvr32
; Set by the uninstaller's check box or /REMOVESETTINGS.
Var RemoveSettings
Var RemoveSettingsBox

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

!macro RequireAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is installed for all users of this computer and needs administrator rights.$\r$\n$\r$\nStart the setup again and allow it to make changes." /SD IDOK
    SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro RequireAdmin
  Call ChooseFolders
FunctionEnd

Function un.onInit
  !insertmacro RequireAdmin
  Call un.ChooseFolders
  StrCpy $RemoveSettings 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveSettings 1
  ${EndIf}
FunctionEnd

; Puts one file in place. It is unpacked beside its place first; when the old file cannot be
; deleted because a running application holds it, the new one takes its place when Windows
; restarts (the reboot flag is set), so a file is always either the old or the new one.
!macro PlaceFile SOURCE FOLDER NAME
  SetOutPath "${FOLDER}"
  File "/oname=${NAME}.new" "${SOURCE}\${NAME}"
  Delete "${FOLDER}\${NAME}"
  Rename /REBOOTOK "${FOLDER}\${NAME}.new" "${FOLDER}\${NAME}"
!macroend

; Removes one file now, or when Windows restarts if it is in use.
!macro RemoveFile FOLDER NAME
  Delete /REBOOTOK "${FOLDER}\${NAME}.new"
  Delete /REBOOTOK "${FOLDER}\${NAME}"
!macroend

!macro RemoveFiles UN
Function ${UN}RemoveFiles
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
  !insertmacro RemoveFile "$INSTDIR" "uninstall.exe"
  Delete "$SMPROGRAMS\${PRODUCT}\Velmiro Settings.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall Velmiro.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  RMDir /REBOOTOK "$X86Folder"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
FunctionEnd
!macroend
!insertmacro RemoveFiles ""
!insertmacro RemoveFiles "un."

; Unregisters both modules; what is not registered stays so.
!macro Unregister UN
Function ${UN}Unregister
  ${If} $X64Regsvr32 != ""
    DetailPrint "Unregistering the x64 module"
    ExecWait '"$X64Regsvr32" /u /s "$INSTDIR\Velmiro.ax"'
  ${EndIf}
  DetailPrint "Unregistering the x86 module"
  ExecWait '"$X86Regsvr32" /u /s "$X86Folder\Velmiro.ax"'
FunctionEnd
!macroend
!insertmacro Unregister ""
!insertmacro Unregister "un."

; After a failed registration: nothing of Velmiro stays registered or installed, the user is
; told why, and the setup ends with ERROR_FAILED.
!macro Fail TEXT
  DetailPrint "${TEXT}"
  Call Unregister
  Call RemoveFiles
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}$\r$\n$\r$\nThe setup has removed what it installed." /SD IDOK
  SetErrorLevel ${ERROR_FAILED}
  Abort "${TEXT}"
!macroend

!macro Register REGSVR32 FOLDER ARCH
  DetailPrint "Registering the ${ARCH} module with $\"${REGSVR32}$\""
  ClearErrors
  ExecWait '"${REGSVR32}" /s "${FOLDER}\Velmiro.ax"' $0
  ${If} ${Errors}
    !insertmacro Fail "The ${ARCH} module could not be registered: $\"${REGSVR32}$\" did not start."
  ${ElseIf} $0 != 0
    !insertmacro Fail "The ${ARCH} module could not be registered: $\"${REGSVR32}$\" ended with exit code $0."
  ${EndIf}
!macroend

Section "Velmiro"
  SetOverwrite on
  ${If} ${RunningX64}
    !insertmacro PlaceFile "${X64DIR}" "$INSTDIR" "Velmiro.ax"
    !insertmacro PlaceFile "${X64DIR}" "$INSTDIR" "velmiro-settings.exe"
    !insertmacro PlaceFile "${X64DIR}" "$INSTDIR" "velmiro-record.exe"
  ${EndIf}
  !insertmacro PlaceFile "${X86DIR}" "$X86Folder" "Velmiro.ax"
  !insertmacro PlaceFile "${X86DIR}" "$X86Folder" "velmiro-settings.exe"
  !insertmacro PlaceFile "${X86DIR}" "$X86Folder" "velmiro-record.exe"
  !insertmacro PlaceFile "${DOCDIR}" "$INSTDIR" "README.txt"

  ${If} ${RunningX64}
    !insertmacro Register "$X64Regsvr32" "$INSTDIR" "x64"
  ${EndIf}
  !insertmacro Register "$X86Regsvr32" "$X86Folder" "x86"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Velmiro Settings.lnk" "$INSTDIR\velmiro-settings.exe" "" "" 0 SW_SHOWNORMAL "" "Set the region and frame rate that Velmiro captures"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall Velmiro.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmiro-settings.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  ${If} ${RunningX64}
    ${GetSize} "$X86Folder" "/S=0K" $1 $2 $3
    IntOp $0 $0 + $1
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} ${RebootFlag}
    SetErrorLevel ${ERROR_SUCCESS_REBOOT_REQUIRED}
    MessageBox MB_YESNO|MB_ICONINFORMATION "A running application still uses Velmiro. The new files take the place of the old ones when Windows restarts.$\r$\n$\r$\nRestart now?" /SD IDNO IDNO +2
    Reboot
  ${EndIf}
SectionEnd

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

!macro RemoveSettingsKey
  DeleteRegKey HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\ORVENT\LIVE"
  DeleteRegKey /ifempty HKLM "SOFTWARE\ORVENT"
!macroend

Section "Uninstall"
  Call un.Unregister
  Call un.RemoveFiles
  ${If} $RemoveSettings == 1
    DetailPrint "Removing the settings"
    ${If} ${RunningX64}
      SetRegView 64
      !insertmacro RemoveSettingsKey
    ${EndIf}
    SetRegView 32
    !insertmacro RemoveSettingsKey
  ${EndIf}
  ${If} ${RebootFlag}
    MessageBox MB_YESNO|MB_ICONINFORMATION "A running application still uses Velmiro. Its files are removed when Windows restarts.$\r$\n$\r$\nRestart now?" /SD IDNO IDNO +2
    Reboot
  ${EndIf}
SectionEnd
