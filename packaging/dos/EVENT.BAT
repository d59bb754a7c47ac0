@ECHO OFF
REM Varnok's nightly sweep, from the BBS's event batch: in the directory of
REM the node that runs the event, which it does not leave. What the run
REM prints is kept in DUPEALL.LOG beside DUPEALL.OUT. A run that fails says
REM so on the screen and in C:\BBS\SYSOP.LOG: DUPEALL.OUT is then an older
REM sweep's. VARNOK.EXE is in C:\BBS, where README.TXT puts it.
IF NOT EXIST C:\BBS\VARNOK.EXE GOTO MISSING
C:\BBS\VARNOK.EXE --all > DUPEALL.LOG
IF ERRORLEVEL 1 GOTO FAILED
GOTO END
:FAILED
ECHO nightly sweep: VARNOK failed; DUPEALL.OUT is an older sweep's; DUPEALL.LOG says why>> C:\BBS\SYSOP.LOG
ECHO end of nightly sweep>> C:\BBS\SYSOP.LOG
ECHO Varnok's nightly sweep failed: DUPEALL.LOG says why.
GOTO END
:MISSING
ECHO nightly sweep: not run: C:\BBS\VARNOK.EXE is not there>> C:\BBS\SYSOP.LOG
ECHO end of nightly sweep>> C:\BBS\SYSOP.LOG
ECHO Varnok's nightly sweep not run: C:\BBS\VARNOK.EXE is not there.
:END
