; The Windows setup program: the programs of build-win/bin with the DLLs they
; load, into Program Files; Start-menu entries; qvrctl on the PATH; an
; uninstaller that removes what was installed and nothing else (bans,
; history, logs and settings under %ProgramData%\QVRScanner and
; %APPDATA%\QVRScanner stay); optionally a server run as a Windows service.
;
; Built by scripts/windows-setup, which writes files.nsh (the file list and
; which programs are there) and passes:
;   VERSION   the program's version (2.82)
;   OUTFILE   the setup program to write
;   FILES     the generated files.nsh
;
; Silent use:
;   qvrscanner-VERSION-setup.exe /S [/SERVICE=NAME] [/D=FOLDER]
;   uninstall.exe /S
; /SERVICE=NAME registers NAME as a service (qvrscannerd --install-service);
; a name is letters, digits, '-' and '_', at most 32 of them.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include nsDialogs.nsh
!include Sections.nsh

!include "${FILES}"

!define PRODUCT "QVR Scanner"
!define REGKEY "Software\QVRScanner"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QVRScanner"
!define ENVKEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${REGKEY}" "InstallDir"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "LegalCopyright" "see copyright.txt"

Var ServiceName

Page components
Page directory
!ifdef HAVE_QVRSCANNERD
Page custom ServicePage ServicePageLeave
!endif
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; --- ValidName NAME: pushes 1 when NAME may name a service, else 0. The name
; ends up on the command line of qvrscannerd and in a folder name, so it is
; letters, digits, '-' and '_' only.
!macro VALID_NAME_FUNC prefix
Function ${prefix}ValidName
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrLen $1 $0
  ${If} $1 < 1
  ${OrIf} $1 > 32
    StrCpy $0 0
    Goto done
  ${EndIf}
  StrCpy $4 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"
  StrCpy $2 0
  ${Do}
    StrCpy $3 $0 1 $2
    ${If} $3 == ""
      ${ExitDo}
    ${EndIf}
    ; $3 must be one of $4 (compared with case).
    StrCpy $5 0
    ${Do}
      StrCpy $1 $4 1 $5
      ${If} $1 == ""
        StrCpy $0 0
        Goto done
      ${EndIf}
      ${If} $1 S== $3
        ${ExitDo}
      ${EndIf}
      IntOp $5 $5 + 1
    ${Loop}
    IntOp $2 $2 + 1
  ${Loop}
  StrCpy $0 1
done:
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!ifdef HAVE_QVRSCANNERD
!insertmacro VALID_NAME_FUNC ""
!insertmacro VALID_NAME_FUNC "un."
!endif

; --- PATH. NSIS strings hold 1024 characters: a longer PATH is read cut
; short, and writing that back would lose the rest, so it is left as it is.

; PathWithout: $PathList (';'-separated) without its elements equal to
; $PathDir, ignoring case and a trailing '\'; into $PathList.
Var PathList
Var PathDir
!macro PATH_WITHOUT_FUNC prefix
Function ${prefix}PathWithout
  Push $2 ; result
  Push $3 ; element
  Push $4 ; character
  Push $5 ; index
  StrCpy $2 ""
  StrCpy $3 ""
  StrCpy $5 0
  ${Do}
    StrCpy $4 $PathList 1 $5
    ${If} $4 == ";"
    ${OrIf} $4 == ""
      ${If} $3 != ""
      ${AndIf} $3 != $PathDir
      ${AndIf} $3 != "$PathDir\"
        ${If} $2 == ""
          StrCpy $2 $3
        ${Else}
          StrCpy $2 "$2;$3"
        ${EndIf}
      ${EndIf}
      StrCpy $3 ""
      ${If} $4 == ""
        ${ExitDo}
      ${EndIf}
    ${Else}
      StrCpy $3 "$3$4"
    ${EndIf}
    IntOp $5 $5 + 1
  ${Loop}
  StrCpy $PathList $2
  Pop $5
  Pop $4
  Pop $3
  Pop $2
FunctionEnd
!macroend
!insertmacro PATH_WITHOUT_FUNC "un."

!ifdef HAVE_QVRCTL
!insertmacro PATH_WITHOUT_FUNC ""

Function AddToPath
  ClearErrors
  ReadRegStr $0 HKLM "${ENVKEY}" "Path"
  StrLen $1 $0
  ${If} ${Errors}
  ${OrIf} $1 >= 1000
    DetailPrint "The system PATH is too long to change here: add $INSTDIR to it yourself for qvrctl."
    Return
  ${EndIf}
  StrCpy $PathList $0
  StrCpy $PathDir $INSTDIR
  Call PathWithout
  ${If} $PathList != $0
    DetailPrint "$INSTDIR is on the PATH already."
    Return
  ${EndIf}
  ${If} $0 == ""
    StrCpy $0 $INSTDIR
  ${Else}
    StrCpy $2 $0 1 -1
    ${If} $2 == ";"
      StrCpy $0 "$0$INSTDIR"
    ${Else}
      StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
  ${EndIf}
  WriteRegExpandStr HKLM "${ENVKEY}" "Path" $0
  WriteRegDWORD HKLM "${REGKEY}" "PathAdded" 1
  SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd
!endif

Function un.RemoveFromPath
  ReadRegDWORD $0 HKLM "${REGKEY}" "PathAdded"
  ${If} $0 != 1
    Return
  ${EndIf}
  ClearErrors
  ReadRegStr $0 HKLM "${ENVKEY}" "Path"
  StrLen $1 $0
  ${If} ${Errors}
  ${OrIf} $1 >= 1000
    DetailPrint "The system PATH is too long to change here: take $INSTDIR out of it yourself."
    Return
  ${EndIf}
  StrCpy $PathList $0
  StrCpy $PathDir $INSTDIR
  Call un.PathWithout
  ${If} $PathList != $0
    WriteRegExpandStr HKLM "${ENVKEY}" "Path" $PathList
    SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
FunctionEnd

; --- Sections.

Section "${PRODUCT}" SecMain
  SectionIn RO
  SetShellVarContext all
  !insertmacro QVR_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
!ifdef HAVE_QVRSCANNER
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\qvrscanner.exe"
!endif
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${REGKEY}" "InstallDir" $INSTDIR
  WriteRegStr HKLM "${REGKEY}" "Version" "${VERSION}"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTKEY}" "EstimatedSize" "$0"
SectionEnd

!ifdef HAVE_QVRCTL
Section "qvrctl on the PATH" SecPath
  Call AddToPath
SectionEnd
!endif

!ifdef HAVE_QVRSCANNERD
Section /o "A server as a Windows service" SecService
  ExecWait '"$INSTDIR\qvrscannerd.exe" --install-service $ServiceName' $0
  ${If} $0 == 0
    ; The uninstaller removes the services this setup registered.
    WriteRegStr HKLM "${REGKEY}\Services" $ServiceName ""
    DetailPrint "Service $\"${PRODUCT} ($ServiceName)$\" registered."
  ${Else}
    DetailPrint "qvrscannerd --install-service $ServiceName failed (exit status $0)."
    MessageBox MB_ICONEXCLAMATION "The service $ServiceName could not be registered (qvrscannerd exit status $0)." /SD IDOK
    SetErrorLevel 2
  ${EndIf}
SectionEnd
!endif

Function .onInit
  SetRegView 64
  StrCpy $ServiceName "server"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SERVICE=" $1
  ${IfNot} ${Errors}
!ifndef HAVE_QVRSCANNERD
    MessageBox MB_ICONSTOP "This setup program has no qvrscannerd to run as a service." /SD IDOK
    SetErrorLevel 2
    Quit
!else
    Push $1
    Call ValidName
    Pop $2
    ${If} $2 != 1
      MessageBox MB_ICONSTOP "Not a service name: $1 (letters, digits, - and _, at most 32)." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    StrCpy $ServiceName $1
    !insertmacro SelectSection ${SecService}
!endif
  ${EndIf}
FunctionEnd

!ifdef HAVE_QVRSCANNERD
Var NameField
Function ServicePage
  ${IfNot} ${SectionIsSelected} ${SecService}
    Abort
  ${EndIf}
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "The server's name (letters, digits, - and _). Its data and settings go to %ProgramData%\QVRScanner\NAME; set them with qvrscannerd --set KEY=VALUE --instance NAME."
  Pop $0
  ${NSD_CreateText} 0 40u 50% 12u $ServiceName
  Pop $NameField
  nsDialogs::Show
FunctionEnd

Function ServicePageLeave
  ${NSD_GetText} $NameField $0
  Push $0
  Call ValidName
  Pop $1
  ${If} $1 != 1
    MessageBox MB_ICONEXCLAMATION "Not a service name: $0"
    Abort
  ${EndIf}
  StrCpy $ServiceName $0
FunctionEnd
!endif

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
!ifdef HAVE_QVRSCANNERD
  ; The services this setup registered, while their program is still there.
  StrCpy $1 0
  ${Do}
    EnumRegValue $2 HKLM "${REGKEY}\Services" $1
    ${If} $2 == ""
      ${ExitDo}
    ${EndIf}
    IntOp $1 $1 + 1
    Push $2
    Call un.ValidName
    Pop $3
    ${If} $3 == 1
    ${AndIf} ${FileExists} "$INSTDIR\qvrscannerd.exe"
      ExecWait '"$INSTDIR\qvrscannerd.exe" --remove-service $2' $0
      DetailPrint "qvrscannerd --remove-service $2: exit status $0"
    ${EndIf}
  ${Loop}
!endif
  Call un.RemoveFromPath

  !insertmacro QVR_UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  ; Only empty folders go: anything the operator put beside the programs stays.
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  DeleteRegKey HKLM "${UNINSTKEY}"
  DeleteRegKey HKLM "${REGKEY}"
SectionEnd
