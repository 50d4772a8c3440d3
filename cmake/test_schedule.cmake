# Read by ctest once the tests are listed. The tests named here keep a job
# for a good part of a second or more: they wait out the door's real pauses
# or drive floods and whole sweeps of runs. They share about half of the
# jobs (the "heavy" resource of test_resources.json in the build folder), so
# that the hundreds of short tests keep flowing beside them instead of
# queueing behind them. A test missing from the list only runs in a worse
# order; ctest passes over a name here that no longer exists. Tests added in
# CMakeLists itself set the property where they are added.
set(ringbak_heavy_tests
  CleanEnd.AStoppedTerminalHoldsTheWayOutOnlyForTheGrace
  CleanEnd.HangUpOfTheControllingTerminal
  CleanEnd.PipeAndFileSizeSignalsEndNothing
  FaultSweep.EverySecondOfASingleAttemptDial
  FaultSweep.EverySecondOfTheDialIsIgnored
  FaultSweep/SweepAfterTheDial.EveryByte/LineDrop
  FaultSweep/SweepAfterTheDial.EveryByte/SilentHangUp
  FaultSweep/SweepBeforeTheDial.EveryByte/LineDrop
  FaultSweep/SweepBeforeTheDial.EveryByte/SilentHangUp
  Fifo/Flood.EveryAnswerAfterAFloodIsTakenAtOnce/FifoOff
  Fifo/Flood.EveryAnswerAfterAFloodIsTakenAtOnce/Trigger1
  Fifo/Flood.EveryAnswerAfterAFloodIsTakenAtOnce/Trigger4
  Fifo/Flood.EveryAnswerAfterAFloodIsTakenAtOnce/Trigger8
  Fifo/Flood.EveryAnswerAfterAFloodIsTakenAtOnce/Trigger14
  FloodOnAPty.EveryDoorTakesItsAnswersAndNoticesTheHangUp
  LineFaults.LineNoise
  LockNeighbours.OnAPtyAndALinkToItUnderDev
  LockNeighbours.OnThePty
  OddFiles.AHugeSparseFileIsReadOnlyAsFarAsTheReadsGo
  PtyTest.OnlyNulBytesIsNoConsole
  Rfc2217Smoke.ServerGoneAtAPromptIsALostCarrier
  ShellTest.TheMachineKeepsRunningMeanwhile
  SignalEnd/SignalToTheRealProgram.DiesOfTheSignal/LongDisplayFileByTERM
  SignalEnd/SignalToTheRealProgram.DiesOfTheSignal/LongDisplayFileOnATerminalNobodyReadsByTERM
  SignalEnd/SignalToTheRealProgram.DiesOfTheSignal/NetworkSerialPortThatNeverAnswersByTERM
  SignalEnd/SignalToTheRealProgram.DiesOfTheSignal/SendingToALineNobodyReadsByHUP
  SignalEnd/SignalToTheRealProgram.DiesOfTheSignal/SendingToALineNobodyReadsByTERM
  SignalEnd/SignalToTheRealProgram.DiesOfTheSignal/WaitingTicksForThePasskeyByHUP
  TtyLineTest.BehindAUart
  TelnetSmoke.TheCallerAnswersAndIsBackAtTheBbs
  TelnetSmoke.TheClientGoneIsALostCarrier
  TelnetTextSmoke.VerifiedByACodeSentThroughTheGsmModem
  TtySmoke.HangUpAtTheQuestionIsALostCarrier
  UartFlood.EveryHandlerRunFindsTheUartEmptyAndTheNextInterruptComes
  UucpLockTest.SixteenProcessesRaceOverAStaleLock
)
foreach(t IN LISTS ringbak_heavy_tests)
  set_tests_properties("${t}" PROPERTIES RESOURCE_GROUPS heavy:1)
endforeach()

# The longest of them, with about the seconds they take: ctest starts the
# costliest tests first, and goes by these until it has timed its own runs
# in the build folder (Testing/Temporary/CTestCostData.txt). The suite's wall
# time is the longest test's at best, so these must not start late.
set(ringbak_test_costs
  TelnetTextSmoke.VerifiedByACodeSentThroughTheGsmModem 6
  TelnetSmoke.TheCallerAnswersAndIsBackAtTheBbs 5
  LockNeighbours.OnAPtyAndALinkToItUnderDev 3
  LockNeighbours.OnThePty 3
  CleanEnd.PipeAndFileSizeSignalsEndNothing 3
)
while(ringbak_test_costs)
  list(POP_FRONT ringbak_test_costs t cost)
  set_tests_properties("${t}" PROPERTIES COST ${cost})
endwhile()
