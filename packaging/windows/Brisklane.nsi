; The Windows installer: Brisklane-setup-<version>.exe.
;
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder> -DOUTFILE=<file> Brisklane.nsi
;
; A silent install (/S) takes the program alone; /DEMO adds the demo station and /LOGON the start
; at logon, e.g. Brisklane-setup-1.0.0.exe /S /DEMO. /D=<folder> (last) sets the folder.
;
; STAGE holds what is installed, laid out by scripts/windows-installer.sh:
;   program\   Brisklane.exe with the DLLs it needs (Qt, POCO, OpenSSL, the C++ runtime) and their
;              folders (platforms\, styles\), qt.conf
;   demo\      the stand-in station: station.exe, Vantorel.Dll, the archive provider DLL and
;              sqlite3.dll; installed only with the "demo station" component, which makes the demo
;              station's data (station-data) with station.exe
;   Brisklane.ini  the commented sample configuration
;
; Installs to Program Files\Brisklane for all users. The configuration is put there once and never
; overwritten; the spool, the event log file and the token file lie under ProgramData\Brisklane.
; Uninstalling removes the program and keeps both the configuration and ProgramData\Brisklane.

Unicode true
Target amd64-unicode
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!ifndef VERSION
  !error "VERSION is not defined (-DVERSION=1.0.0)"
!endif
!ifndef STAGE
  !error "STAGE is not defined (-DSTAGE=<folder>)"
!endif
!ifndef OUTFILE
  !define OUTFILE "Brisklane-setup-${VERSION}.exe"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brisklane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PROVIDER_DLL "WinCCOLEDBProvider.1.dll"

Name "Brisklane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Brisklane"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Brisklane" SecProgram
  SectionIn RO
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\program\*.*"

  ; The sample configuration only where there is none: an upgrade keeps the operator's file.
  SetOverwrite off
  File "${STAGE}\Brisklane.ini"
  SetOverwrite on

  ; Where the sample puts the spool, the event log file and the token file.
  CreateDirectory "$APPDATA\Brisklane"

  CreateDirectory "$SMPROGRAMS\Brisklane"
  CreateShortCut "$SMPROGRAMS\Brisklane\Brisklane.lnk" "$INSTDIR\Brisklane.exe"
  CreateShortCut "$SMPROGRAMS\Brisklane\Brisklane.ini.lnk" "$INSTDIR\Brisklane.ini"
  CreateShortCut "$SMPROGRAMS\Brisklane\Uninstall Brisklane.lnk" "$INSTDIR\Uninstall.exe"

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Brisklane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The stand-in station, for trying the program without one. Its Vantorel.Dll beside the program
; is found before a real station's, so it is never installed unasked.
Section /o "Demo station" SecDemo
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\demo\*.*"
  ; The demo station's tags and archive, made once: a reinstall keeps what the station tool changed.
  ${IfNot} ${FileExists} "$INSTDIR\station-data\*.*"
    ExecWait '"$INSTDIR\station.exe" demo "$INSTDIR\station-data"'
  ${EndIf}
  ; The archive provider is an in-process COM server: registered under its ProgID by regsvr32,
  ; which loads it from its own folder, where the libraries it needs lie.
  ExecWait '"$SYSDIR\regsvr32.exe" /s "$INSTDIR\${PROVIDER_DLL}"' $0
  ${If} $0 != 0
    DetailPrint "regsvr32 could not register $INSTDIR\${PROVIDER_DLL} ($0)"
    SetErrorLevel 2
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "DemoStation" 1
SectionEnd

Section /o "Start at logon" SecLogon
  WriteRegStr HKLM "${RUN_KEY}" "Brisklane" '"$INSTDIR\Brisklane.exe"'
SectionEnd

; The optional components asked for on the command line, for silent installs.
Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/DEMO" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecDemo}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/LOGON" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecLogon}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "DemoStation"
  ${If} $0 == 1
    ExecWait '"$SYSDIR\regsvr32.exe" /u /s "$INSTDIR\${PROVIDER_DLL}"'
  ${EndIf}
  DeleteRegValue HKLM "${RUN_KEY}" "Brisklane"

  ; Everything the installer put there but the configuration; ProgramData\Brisklane (the spool,
  ; the event log file, the token file) is not touched.
  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\*.Dll"
  Delete "$INSTDIR\qt.conf"
  !include "${STAGE}\uninstall-folders.nsh"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Brisklane\*.lnk"
  RMDir "$SMPROGRAMS\Brisklane"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
