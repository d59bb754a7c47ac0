@ECHO OFF
REM Varnok's nightly sweep, run by a scheduled task in the folder of the
REM node that sweeps (see README.txt), which it does not leave. What the
REM run prints is kept in DUPEALL.LOG beside DUPEALL.OUT. A run that fails
REM adds an entry to C:\BBS\SYSOP.LOG with what it said, DUPEALL.OUT being
REM then an older sweep's, and ends with exit code 1, the task's last
REM result. varnok.exe is in C:\BBS, where README.txt puts it.
IF NOT EXIST C:\BBS\varnok.exe GOTO MISSING
C:\BBS\varnok.exe --all > DUPEALL.LOG 2> DUPEALL.ERR
IF ERRORLEVEL 1 GOTO FAILED
DEL DUPEALL.ERR
EXIT /B 0
:FAILED
>> C:\BBS\SYSOP.LOG ECHO %DATE% %TIME% nightly sweep: varnok failed with exit code %ERRORLEVEL%; DUPEALL.OUT is an older sweep's
TYPE DUPEALL.ERR >> C:\BBS\SYSOP.LOG
DEL DUPEALL.ERR
>> C:\BBS\SYSOP.LOG ECHO end of nightly sweep
EXIT /B 1
:MISSING
>> C:\BBS\SYSOP.LOG ECHO %DATE% %TIME% nightly sweep: not run: C:\BBS\varnok.exe is not there
>> C:\BBS\SYSOP.LOG ECHO end of nightly sweep
EXIT /B 1
