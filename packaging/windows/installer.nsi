; The Windows installer of the Wendlewick Launcher: a per-user install into the user's local
; application data, with no administrator rights, since the launcher patches the game in its own
; folder and updates itself there. packaging/windows/make-installer.sh compiles it with these defines:
;   VERSION   the launcher's version          OUTFILE   the setup program to write
;   ICON      the launcher's icon (.ico)
;   FILES     an include file with one "LauncherFile" line per launcher file
;   UNFILES   an include file that deletes exactly those files again
;   SIGN      (optional) a command that signs the file it is given: the uninstaller and the setup
;
; The launcher's self-update runs it as  setup.exe /S /RELAUNCH /D=<the launcher's folder>  when the
; launcher exits: it waits until the launcher has let go of its files, replaces the launcher's own
; files in that folder (the game, .users, the logs and the saved logins stay), and starts the
; launcher again.

Unicode true
; A 64-bit setup program for a 64-bit launcher: it also runs where no 32-bit layer is installed.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "Wendlewick"
!define APP "Wendlewick Launcher"
!define PUBLISHER "Wendlewick"
!define COPYRIGHT "Copyright © 2024-2027 The Wendlewick Launcher developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Wendlewick"
; The launcher's saved logins: generic credentials named "wendlewick/<account name>".
!define CREDENTIAL_FILTER "wendlewick/*"
; How long an update waits for the exiting launcher to let go of its files: 60 s.
!define RELEASE_WAIT_TENTHS 600

!ifdef SIGN
  !finalize '"${SIGN}" "%1"'
  !uninstfinalize '"${SIGN}" "%1"'
!endif

Name "${APP}"
Caption "${APP} ${VERSION} Setup"
UninstallCaption "${APP} ${VERSION} Uninstall"
BrandingText "${APP} ${VERSION} · ${PUBLISHER}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey "FileDescription" "${APP} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\wendlewick-launcher.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${APP}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var Relaunch

; True (no error flag) when the command line holds the switch.
!macro IfSwitch SWITCH
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "${SWITCH}" $1
!macroend

Function .onInit
  SetShellVarContext current
  StrCpy $Relaunch 0
  !insertmacro IfSwitch "/RELAUNCH"
  ${IfNot} ${Errors}
    StrCpy $Relaunch 1
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Whether the file $R0 is in use: a program that runs, or a DLL that a running program has
; loaded, cannot be opened for writing (Windows, and Wine, refuse with a sharing violation).
; Sets $R1 to 1 when it is, 0 when it is free or missing.
Function IsBusy
  StrCpy $R1 0
  ${IfNot} ${FileExists} "$R0"
    Return
  ${EndIf}
  ClearErrors
  FileOpen $R4 "$R0" a
  ${If} ${Errors}
    StrCpy $R1 1
  ${Else}
    FileClose $R4
  ${EndIf}
FunctionEnd

; Waits, at most RELEASE_WAIT_TENTHS of a second, until the launcher that started this update has
; ended: its program and its update library are still mapped for a moment after it started us.
Function WaitForLauncher
  StrCpy $R2 0
  ${Do}
    StrCpy $R0 "$INSTDIR\wendlewick-launcher.exe"
    Call IsBusy
    StrCpy $R5 $R1
    StrCpy $R0 "$INSTDIR\WinSparkle.dll"
    Call IsBusy
    IntOp $R5 $R5 | $R1
    ${If} $R5 == 0
    ${OrIf} $R2 >= ${RELEASE_WAIT_TENTHS}
      DetailPrint "waited $R2 tenths of a second for the launcher to end"
      Return
    ${EndIf}
    Sleep 100
    IntOp $R2 $R2 + 1
  ${Loop}
FunctionEnd

; One launcher file. A file still in use (a DLL of the launcher that a running game has loaded
; too, or a launcher that did not end in time) is renamed aside into the hidden .temp folder,
; which Windows allows for files in use and which the launcher empties on its next patch run;
; the new file takes its place. A running game is never stopped.
!macro LauncherFile NAME SOURCE
  StrCpy $R0 "$INSTDIR\${NAME}"
  Call MoveAsideIfBusy
  File "/oname=${NAME}" "${SOURCE}"
!macroend

Function MoveAsideIfBusy
  Call IsBusy
  ${If} $R1 == 0
    Return
  ${EndIf}
  CreateDirectory "$INSTDIR\.temp"
  SetFileAttributes "$INSTDIR\.temp" HIDDEN
  GetTempFileName $R3 "$INSTDIR\.temp"
  Delete "$R3"
  Rename "$R0" "$R3"
  DetailPrint "in use, moved aside: $R0"
FunctionEnd

Section "Launcher"
  SetOutPath "$INSTDIR"
  ${If} $Relaunch == 1
    Call WaitForLauncher
  ${EndIf}
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\wendlewick-launcher.exe" "" \
    "$INSTDIR\wendlewick-launcher.exe" 0
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\wendlewick-launcher.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function .onInstSuccess
  ${If} $Relaunch == 1
    ; The working folder is the installation, as when the player starts the launcher.
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\wendlewick-launcher.exe"'
  ${EndIf}
FunctionEnd

; Removes the launcher's saved logins (the play cookies of "Remember Me") from the Credential
; Manager: every generic credential whose name matches CREDENTIAL_FILTER.
Function un.RemoveSavedLogins
  ; CredEnumerateW(filter, flags, &count, &credentials): an array of count CREDENTIALW pointers.
  System::Call 'advapi32::CredEnumerateW(w "${CREDENTIAL_FILTER}", i 0, *i .r1, *p .r2) i .r0'
  ${If} $0 == 0
    Return
  ${EndIf}
  StrCpy $3 0
  ${DoWhile} $3 < $1
    System::Int64Op $3 * 8
    Pop $4
    System::Int64Op $2 + $4
    Pop $4
    ; CREDENTIALW begins with Flags and Type (two DWORDs), then the TargetName pointer.
    System::Call '*$4(p .r5)'
    System::Call '*$5(i, i, w .r6)'
    System::Call 'advapi32::CredDeleteW(w r6, i 1, i 0) i .r7'
    DetailPrint "saved login removed: $6"
    IntOp $3 $3 + 1
  ${Loop}
  System::Call 'advapi32::CredFree(p r2)'
FunctionEnd

; The launcher's own files go; the game it installed beside them (game files, saved account
; names and their logins, logs) goes only when the player says so. A silent uninstall keeps it,
; unless it is given /PURGE.
Section "Uninstall"
  !include "${UNFILES}"
  Delete "$INSTDIR\Uninstall.exe"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ${If} ${Silent}
    !insertmacro IfSwitch "/PURGE"
    IfErrors keep purge
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
    "Also remove the game files, saved account names and logs in $INSTDIR?" IDNO keep
purge:
  Call un.RemoveSavedLogins
  RMDir /r "$INSTDIR"
  Goto done
keep:
  RMDir "$INSTDIR"
done:
SectionEnd
