# Included by CTest after the discovered tests: the GoogleTest tests that take
# longest are started first (COST, in seconds as measured under the
# sanitizers), so a run on few cores does not end on one long test; the other
# tests get theirs where they are added. CTest keeps its own figures
# in the build folder after a run; these order the first run of a fresh build.
# A name that no longer exists is ignored.
set(long_tests
  # The long-chain tests (test_tools) wait for the chain fixture; with their
  # costs they start as soon as it is there instead of after every other
  # test, so that the longest of them does not run alone at the end.
  ReindexChainTest.ReindexOfTheLongChainWithMiniBlocksRebuildsTheSameIndexes 390
  MiniBlockReplayTest.FromTheLastFirstLayoutTipOneCallReachesTheLastBlock 398
  ActivationChainTest.OneCallConnectsAcrossBothBoundariesInTheLayoutOfEachHeight 331
  VerifyDBChainTest.PreferringAtTheTipOfTheFirstLayoutReachesTheThird 274
  MiniBlockChainTest.AFlushedMiniBlockSurvivesAKill 190
  MiniBlockChainTest.AMiniBlockUnderAnOlderParentAppliesOnTheTipAndCountsIntoTheParentForGood 109
  MiniBlockReplayTest.AnEntryWithoutDataOrAThrowingListenerFailsTheCallOnce 99
  VerifyDBChainTest.PreferringAtTheTipOfTheSecondLayoutReachesTheThird 93
  MiniBlockReplayTest.ListedStoredMiniBlocksAreAppliedAgainAndAFailureSkipsOnlyItsBlock 91
  GetTransactionTest.PoolIndexesAndStoredBlocksOfEveryLayout 90
  ChainFixtureLoadTest.BothCopiesLoadAtTheirTips 85
  ActivationChainTest.EmptyStringsAreRefusedOnEveryResendWithoutGrowingTheBlockFiles 84
  MiniBlockChainTest.AMiniSpendOfTheTipsCoinbaseMakesTheTipsDisconnectionFail 78
  VerifyDBChainTest.ThirdLayoutTipBlocksAreTakenBackAndConnectedAgain 73
  CertificateAnnouncementTest.AnEmptyCertificateIsRefusedBeforeTheEarlyAnnouncement 45
  # The other tests.
  Socks5Test.SilentProxyTimeOutIgnoresAWallClockStep 22
  WalletVerify.RecoverKilledAtRandomMoments 21
  EncryptionCut.KilledAtRandomMoments 19
  Encryption.PlainWalletCheckedOutside 19
  UPnPTest.MapsThePortOnTheGatewayAndRemovesTheMapping 16
  CheckTransactionTest.StrippedSizeLimitIgnoresWitnessData 16
  WalletBackup.KilledOrOutOfSpaceLeavesOldBackupWhole 12
  AddrManModelTest.SeededRunMatchesPythonModel 10
  CrashRestartTest.KilledAtRandomMomentsEveryRestartLoadsAConsistentChain 9
  WalletVerify.DamagedFileSalvaged 8
  WalletDBDurability.WriterKilledAtRandomMoments 8
  Encryption.UnlockAndPassphraseChanges 8
  Encryption.HDWalletGetsANewMasterKeyAndPool 8
  ContextualTest.WeightLimitInEveryLayout 8
  ConnectLayoutsTest.TransactionPositionsAndCountLinePerLayout 8
  CheckBlockLengthTest.StringsCountTowardsTheStrippedSize 8
  WalletDB.SalvageMatchesDump 7
  Policy.IsStandardTxReasons 7
  MempoolDumpTest.KilledWhileDumpingLeavesAWholeFile 7
  WalletDBDurability.RewriteKilledAtRandomMoments 6
  PoolUpkeepModelTest.RandomOperationsKeepEveryInvariant 6
  LoggingTest.ShrinkDebugFile 6
  ActivationTest.FreshDirectoryGetsTheGenesisBlockAndARestartFindsTheBestChain 6
  Socks5Test.CredentialFailures 5
  PoolModelTest.AdditionsAndRelinkingMatchTheModel 5
  FeesFileTest.DefaultLayoutAndRoundTrip 5
  ExtraRing.SizeFromTheOption 5
  ExtKeyTest.RandomSeedsAndPathsMatchPython 5
  CoinsCacheDifferential.RandomOperationsAgreeWithAMap 5
  WalletVerify.RecoverWithFilter 4
  VersionBitsTest.TimeoutOnAWindowEndFailsDespiteEnoughSignals 4
  VersionBitsTest.RegtestWindowsAgainstTheModel 4
  UndoTest.CoinbaseOnlyBlockAfterTheGenesisBlock 4
  TorControlTest.SafeCookieDialogueAndOnionService 4
  TorControlTest.CookieFileChecks 4
  TorControlTest.AuthenticationChoice 4
  TimeDataTest.RandomSequencesMatchThePythonModel 4
  Socks5Test.SilentProxyGivesUpSoonAfterTheInterrupt 4
  SignatureHash.MatchesAPython3OracleOnRandomTransactions 4
  RPCProtocolTest.BatchRepliesInOrder 4
  PowTest.BlockProofAgainstPythonIntegers 4
  Orphans.WeightBoundsOfOneAndOfAll 4
  NumberParsing.StrictIntegersAgreeWithPython 4
  NumberParsing.FixedPointAgreesWithPythonDecimal 4
  NodeTest.FramingInAnyCuts 4
  NetAddressTest.RandomAddressesMatchThePythonModel 4
  MempoolDumpTest.PythonReadsRecordsTimesDeltasAndSortedMap 4
  MempoolAcceptTest.ReplacementAtTheSameFeeRateIsRefusedWithBothRates 4
  MemPoolEntry.MemoryUsageOfTransactionsReadFromBytes 4
  LoggingTest.ShrinkOfTheOpenLogLosesNoLine 4
  KeyOracleTest.SignIsRfc6979DeterministicEcdsaWithLowS 4
  KeyOracleTest.OpenSSLReadsThePrivateKeyFormAndVerifiesOurSignatures 4
  InterpreterOracle.HashOpcodesMatchHashlib 4
  HD.DerivedKeysMatchAnIndependentModel 4
  FeeFilterRounder.BoundsAndRounding 4
  EncryptionFailure.LostPassphraseChangeKeepsTheOldPassphrase 4
  ContextualTest.WitnessCommitment 4
  ConnmanThreadsTest.PeerThatNeverReads 4
  ConnmanThreadsTest.ManyPeersEachGetTheirPong 4
  ConnmanOpenTest.ValidatorsDialledInOrderAndRedialledWithGrowingPauses 4
  ConnmanOpenTest.BuiltInEndpointsAndSeedingInAPrivateNetwork 4
  ConnmanOpenTest.AddedNodesStopAtTheFirstWithoutASlot 4
  ConnectTest.BadSignatureInlineAndOnWorkers 4
  ConnectLayoutsTest.UpdatedTransactionPerLayout 4
  CheckBlockIndexTest.BrokenInvariantsStopTheProgram 4
  BloomTest.SizesAndBitsMatchPythonModel 4
  BaseEncodings.RoundTripsAgreeWithPython 4
  Base58.EncodesAndDecodesLikePython 4
  AddrDBTest.BytesOfBothFilesAsPythonReadsThem 4
  ActivationTest.BlocksInRandomOrderReachTheTipWithOneNoticeAndOneLineEach 4
  UndoTest.SpentOutputsStoreTheirTransactionOnlyWhenTheyEmptiedIt 3
  Transaction.IndependentDecoderAgreesOnHashes 3
  TorControlTest.AddOnionFailures 3
  Socks5Test.RandomizedCredentialsDifferPerConnection 3
  Socks5Test.ProxyFailedFlagOnlyWhenTheProxyIsUnreachable 3
  Socks5Test.GreetingFailures 3
  Socks5Test.ExchangesAsTheProxyRecordsThem 3
  SipHash.LengthByteWrapsAt256 3
  SignOracle.EveryFormMatchesTheOracle 3
  PubKeyTest.DecompressMatchesAPython3Oracle 3
  ProtocolTest.HeaderBytesOfEveryCommandOnEveryNetwork 3
  ProtocolTest.AddressRecordForms 3
  Policy.DustAgainstOracle 3
  NetAddressTest.RandomSubnetsMatchThePythonModel 3
  MurmurHash3.PublishedAndIndependentValues 3
  KeyOracleTest.Bip32StepsMatchHmacSha512 3
  JsonFormsTest.OutputScripts 3
  InterpreterOracle.NumericOpcodesMatchPythonModel 3
  FeesFileTest.RefusedFilesChangeNothing 3
  FeeBuckets.DefaultBoundsAndLookups 3
  ExtKeyTest.Bip32TestVector2 3
  ExtKeyTest.Bip32TestVector1 3
  ConnectTest.SignatureOperationCostLimit 3
  CoinsViewDBTest.KilledFlushesLeaveOneWholeRound 3
  ChainParamsTests.GenesisHashAgreesWithPython 3
  BlockRecordsTest.MagicOfEachNetworkAndTheMainGenesisRecord 3
  BlockRecordsTest.LayoutsAtTheirBoundaryHeights 3
  Base58CheckTest.SecretTextsMatchPython 3
  Base58CheckTest.AddressesOnEachNetworkMatchPython 3
  BIP32Hash.IsHmacSha512OfHeaderDataAndChildBigEndian 3
  ArithUint256.AgreesWithPythonIntegers 3
  AddrManTest.BucketsAndSlotsAgreeWithPython 3
  AddrDBTest.KilledWriterNeverLeavesATornFile 3
)
while(long_tests)
  list(POP_FRONT long_tests name cost)
  set_tests_properties(${name} PROPERTIES COST ${cost})
endwhile()
