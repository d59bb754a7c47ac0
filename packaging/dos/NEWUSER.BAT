@ECHO OFF
REM Varnok's new-user hook. The BBS runs it after the questionnaire, in the
REM directory of the node where the user signed up, with the new user's
REM record number as %1. It changes no directory: each node checks in its
REM own and keeps its own DUPEUSR.OUT. When the user shares anything with
REM others, or when the check itself fails, it adds an entry to
REM C:\BBS\SYSOP.LOG, headed by the user and ended by a line of its own.
REM VARNOK.EXE is in C:\BBS, where README.TXT puts it.
IF NOT EXIST C:\BBS\VARNOK.EXE GOTO MISSING
C:\BBS\VARNOK.EXE --all --user %1 > DUPEUSR.LOG
REM Highest first: IF ERRORLEVEL n holds for n and every code above it.
REM A failed run's last line has no line end: ECHO. gives it one.
IF ERRORLEVEL 5 GOTO FAILED
IF ERRORLEVEL 4 GOTO PAIR
IF ERRORLEVEL 3 GOTO SHARES
IF ERRORLEVEL 2 GOTO REFUSED
IF ERRORLEVEL 1 GOTO FAILED
GOTO END
:PAIR
ECHO new user %1: in a pair with another user>> C:\BBS\SYSOP.LOG
TYPE DUPEUSR.OUT >> C:\BBS\SYSOP.LOG
GOTO ENTRYEND
:SHARES
ECHO new user %1: shares a phone, a name or a birthday>> C:\BBS\SYSOP.LOG
TYPE DUPEUSR.OUT >> C:\BBS\SYSOP.LOG
GOTO ENTRYEND
:REFUSED
REM Said on standard error, which DOS cannot redirect: the screen's.
ECHO new user %1: not checked: VARNOK refused it, exit code 2: no such record number>> C:\BBS\SYSOP.LOG
GOTO ENTRYEND
:FAILED
ECHO new user %1: not checked: VARNOK failed, exit code 1 or above 4>> C:\BBS\SYSOP.LOG
TYPE DUPEUSR.LOG >> C:\BBS\SYSOP.LOG
ECHO.>> C:\BBS\SYSOP.LOG
GOTO ENTRYEND
:MISSING
ECHO new user %1: not checked: C:\BBS\VARNOK.EXE is not there>> C:\BBS\SYSOP.LOG
:ENTRYEND
ECHO end of new user %1>> C:\BBS\SYSOP.LOG
:END
