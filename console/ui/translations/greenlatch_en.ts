<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Greenlatch</name>
    <message>
        <source>Network power management</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch: the network power manager&apos;s console</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>database file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the console&apos;s data folder (default: &lt;common app data&gt;/Ombrix/Greenlatch)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the console&apos;s program folder (Settings.ini, TuneApp.ini, the client to install; default: the data folder)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>administer the PCs of the simulated fleet in this folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>send both wake-up packets to this address (a test keeps them on this machine)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>start without the splash and the tips</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Debug-All or Debug-&lt;PC name&gt;: per-PC logs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The data folder %1 cannot be made: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening the database...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There was a problem initialising Greenlatch.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The error was:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot continue.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading the PCs...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: start with --data</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SchemeRules</name>
    <message>
        <source>After 1 minute</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 2 minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 3 minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 5 minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 10 minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 15 minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 20 minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 25 minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 30 minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 45 minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 1 hour</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 2 hours</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 3 hours</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 4 hours</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 5 hours</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After 6 hours</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Never</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Balanced - Automatically balances performance with energy consumption on capable hardware (this is the default Windows power plan).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Power Saver - Saves energy by reducing your computer&apos;s performance where possible.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>High Performance - Favours performance, but may use more energy.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shutdown the PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hibernate the PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Place the PC into standby</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wake the PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown task (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If the user has been idle for %1 minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The task time must lie between 00:00 and 23:59 (24 hour clock).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose what the task does.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The idle time must be 5 to 120 minutes, in steps of 5 minutes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is already a task scheduled to run at that time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Valid characters are: 0-9, a-z, A-Z, - and space</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please enter a name for this Power Scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please enter a description for this Power Scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your scheme name contains invalid characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your scheme description contains invalid characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Running on batteries</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plugged in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: the longest time a scheme can hold is 5 hours for standby and 6 hours for hibernation.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: the PC can only hibernate after it has gone into standby. Choose a hibernate time later than the standby time.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (group %2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>The power scheme &quot;%1&quot; cannot be deleted while PCs use it:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Give these PCs or their groups another scheme first.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::AddRangeDialog</name>
    <message>
        <source>Find my PCs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add the PCs of an IP address range. The new PCs go into &quot;Ungrouped Computers&quot; and are checked at once.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>From:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::BackupsDialog</name>
    <message>
        <source>Database Backups</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backups of the Greenlatch database in %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backup Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup folder could not be made.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backup made: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no GLX.fdb beside the console to back up.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup failed.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::ComputersModel</name>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The power settings on this PC will
not be changed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Today&apos;s Scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Status</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::ConversionRatesDialog</name>
    <message>
        <source>Conversion Rates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The rates that turn saved hours into money and carbon.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>kg of CO2 per kWh:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cost per kWh:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Watts per PC:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please enter positive numbers (with a full stop for decimals).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The conversion rates could not be saved.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::DaySchemeDialog</name>
    <message>
        <source>Select a Scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose the power scheme for each day of the week.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every day:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(as below)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Days</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No Scheme (the power settings of the PCs will not be changed)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::DirectoryBrowserWindow</name>
    <message>
        <source>Browse Active Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Active Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the directory...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::DirectoryTree</name>
    <message>
        <source>Active Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::FindPcsWindow</name>
    <message>
        <source>Find PCs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How do you want to search for the PCs on your network?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Active Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finds any PC listed in your Active Directory even if they are currently switched off.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Root:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Browse Active Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network Neighbourhood</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finds any PC in your Network neighborhood.  This will only find PCs that are currently switched on.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Range of IP addresses to scan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finds any PC in the TCP/IP range you specify.  This will only find PCs that are currently switched on and responding to pings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>From:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Range Incorrect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The root needs to be in the LDAP tree</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::MainWindow</name>
    <message>
        <source>Greenlatch v7 Console</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Find my PCs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete Computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change Scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PC Properties / Session History</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wake Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change Scheme for Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week View</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week View for Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check Group Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Change conversion rates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create backups of
the Greenlatch
Database.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dashboard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show Tips</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frequently asked Questions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wake this PC now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply to Group Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Group Scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Configure</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Greenlatch &amp;Wizard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Edit Power Schemes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit Schemes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Reports</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Monthly Breakdowns</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Commands</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Groups</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To move computers between groups, drag the computers<byte value="xd"/>
onto the name of the appropriate group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Computers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find &amp;computer:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The client service of this PC is installed with its own installer on this platform.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Power Schemes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current Scheme:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Savings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Since you installed Greenlatch...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Statistics</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total saved via Power Tasks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>History</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch has not been configured and cannot continue.<byte value="xd"/>
Please restart when you are ready to configure.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n PC(s) in this group</source>
        <translation type="unfinished">
            <numerusform>%n PC in this group</numerusform>
            <numerusform>%n PCs in this group</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n PC(s) in all</source>
        <translation type="unfinished">
            <numerusform>%n PC in all</numerusform>
            <numerusform>%n PCs in all</numerusform>
        </translation>
    </message>
    <message>
        <source>Checking PCs: %1 of %2 done (%3 running, %4 queued)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No new PCs were found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Adding PCs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Removing Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Some computers are busy performing actions or not responding</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete the PC %1 from Greenlatch?</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Delete these %n PCs from Greenlatch?</source>
        <translation type="unfinished">
            <numerusform>Delete this PC from Greenlatch?</numerusform>
            <numerusform>Delete these %n PCs from Greenlatch?</numerusform>
        </translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleting Computer:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Some computers are busy performing actions and could not be deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The schemes could not be saved:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Otherwise the PCs will be automatically updated next time they connect.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not all the PCs you selected are running the Greenlatch client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not all the PCs you selected are running the Greenlatch client.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Until you install the client the scheme will not be applied to those PCs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can apply your changes to the other PCs immediately by clicking &quot;Apply Now&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can apply your changes immediately by clicking &quot;Apply Now&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>One or more PCs are already being checked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter Group Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>That group already exists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your group name contains invalid characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Valid characters are: 0-9, a-z, A-Z, - and space</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The group could not be added: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t show this again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can organise your PCs by dragging them from any group into your new group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A group with that name already exists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred saving the new group name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t ask me again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleting the group will delete all the PCs inside that group.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you still want to delete the group?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Some PCs are currently being checked and could not be deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These PCs could not be moved:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The dashboard is missing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The help file could not be read.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About Greenlatch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version %1
Network power management for fleets of Windows PCs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No matching ComputerName found for your search selection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch client Status: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cost saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Carbon emissions reduced</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the PC %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n selected PCs</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>the group %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::NetCheckWindow</name>
    <message>
        <source>Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking for Network connectivity...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::PcHistoryWindow</name>
    <message>
        <source>PC Properties</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Address:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MAC Address:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last Checked:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current Scheme:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Properties</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This is the history of the Power events / actions that occurred on the PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Power Action History</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This is the history of Greenlatch communications with this PC since you started the console.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear the session History for this PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Session History</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Never</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Properties for PC %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the power actions...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 - %2.  Duration: %3</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::ScanProgressWindow</name>
    <message>
        <source>Scanning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanning for Networked PCs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::TipsDialog</name>
    <message>
        <source>Research shows up to 60% of all PC users do not switch off their PCs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leaving 10 PCs on overnight wastes up to £1,500  / $3,000 / 304,000 Yen per year every year!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch can automatically hibernate all your PCs for you.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leaving a single PC on overnight for a year costs roughly £150 / $300 / 30,000 Yen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch gives you control over when your PCs shutdown.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If your users forget to turn off their PCs, Greenlatch can do it for you.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can set different power saving settings for every day of the week with Greenlatch.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The annual cost of electricity has risen year on year by as much as 25% and this trend is likely to continue.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>As few as 250 PCs, left on overnight and at weekends for a year would cost roughly £37,500 / $75,000 / 7,600,000 Yen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>One PC and monitor typically uses 150 watts per hour.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A PC not switched off overnight and at weekends produces over 1000 pounds of extra carbon dioxide each year!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can create multiple power templates with Greenlatch.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch gives you the power to shutdown all the PCs on your network even if your users forget.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shutdown or hibernate all idle PCs on your network at any time with Greenlatch&apos;s power settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If you know that a PC is unlikely to be used past a certain time each day, you can configure Greenlatch to shutdown, hibernate or standby the PC if it is still running after this time.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can configure Greenlatch to shutdown, hibernate or standby any PCs left on past a certain time of day and check that the user has been idle for a certain amount of time first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Configure Windows power schemes for all your PCs and laptops from one central place with Greenlatch.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can produce reports on how many hours of electricity Greenlatch has saved your organisation.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>One in five white-collar workers told a UK survey that they left their computers on at least three times a week, wasting more than £100m of electricity every year.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A PC put into standby may often use as much energy as if it had been left on.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch can automatically shutdown your PCs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>When a screen saver is running, a PC can still be consuming the same amount of energy as when it is being used.  Screen savers save screens, not energy.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leaving a PC on for a year generates as much carbon dioxide as driving a car for 1,000 miles.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With Greenlatch you can apply different settings to multiple users or PCs depending on the day of the week.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tips and Tricks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Did you know...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Show at Startup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Next Tip &gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::schemes::SchemeDialog</name>
    <message>
        <source>Edit Power Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Description:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You have not set up any Greenlatch Power Tasks!
Are you sure you wish to finish without any?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You will lose any/all changes you may have made to
this power scheme if you do not use the OK button.

Are you sure you wish to discard changes?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::schemes::SchemeFrame</name>
    <message>
        <source>Main Greenlatch Power Tasks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Additional Win7 / Vista Power Plans</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Additional WinXP / 2000 Power Schemes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch Power Tasks in this scheme:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Task</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add a new task to this scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change the details for this task</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete this task from this scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable Visible Shutdown Warnings on remote PCs that use this scheme.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leave this unchecked to maintain standard Greenlatch remote PC behaviour</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select a Power Plan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Power plans can help you maximise your computer&apos;s performance or conserve energy.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Available Plans</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Also set Windows power plans</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leave this unchecked if you do NOT want Greenlatch to also set Windows Power Plans</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Note: There are some applications and device drivers that do not correctly handle power management settings and can stop Windows Power Schemes from putting your PCs into standby when it is perfectly safe to do so.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter the appropriate settings for this Power Scheme.  Enter settings for both Powered and Battery mode to cover any laptops.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>When computer is: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plugged in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Running on batteries</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Turn off monitor:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Turn off hard disks:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System standby:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System hibernates:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Also set Windows power schemes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leave this unchecked if you do NOT want Greenlatch to also set Windows Power Schemes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>When the computer is ready to suspend through a Windows Power Scheme:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Force a critical suspension</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ask permission to suspend from any running applications</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(Gives running applications the chance to deny an automated suspension)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ignore any applications that don&apos;t respond</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(Still suspend if an application doesn&apos;t reply to the permission request)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow running applications to prompt the user for directions on how to prepare for suspension</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Require a password to resume after suspension</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(This behaviour is standard on newer operating systems)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you wish to delete this PowerTask?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::schemes::SchemesEditor</name>
    <message>
        <source>Edit Power Schemes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These are the power settings you can apply to your PCs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create additional power schemes or edit existing ones.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Power Schemes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Description</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add a new power scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Make changes to this power scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Make a new power scheme from this one</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Rename</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Give this power scheme another name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete this power scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A Power Scheme with that name already exists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A scheme with that name already exists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy of %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename Power Scheme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New name for the power scheme &quot;%1&quot;:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A scheme name has at most 50 characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you wish to delete this PowerScheme?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The power schemes could not be saved:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The schemes were saved, but these PCs could not be marked for an update:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You will lose any/all changes you may have made to
power schemes if you do not use the Save button.

Are you sure you wish to discard changes?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::schemes::TaskDialog</name>
    <message>
        <source>Edit Task</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(24 hour clock)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Actions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wake the PC up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter Suspend mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Suspend Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>if the user has been idle for more than </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Put the PC into Standby - Low Power usage, unplugging while in standby would lose data.  Quick to resume.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hibernate the PC - Minimal Power usage, memory saved to the hard drive, unplugging while hibernated won&apos;t lose data.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shutdown the PC - No Power usage, completely turns off the PC.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If the PC is resumed, repeat this task.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You will lose any/all changes you may have made to
this power task if you do not use the OK button.

Are you sure you wish to discard changes?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::schemes::WeekView</name>
    <message>
        <source>Monday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tuesday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wednesday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Thursday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Friday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saturday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sunday</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Week View</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no power tasks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The power scheme of each day of the week for %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change the days of all these PCs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown scheme (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(as each PC has it)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not saved.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The schemes could not be saved:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saved: %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>glx::ui::wizard::WizardForm</name>
    <message>
        <source>Range Incorrect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The root needs to be in the LDAP tree</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Greenlatch Server is not running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Started</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch Configuration Wizard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Next</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Welcome to the Greenlatch Configuration Wizard.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This wizard helps you set the configuration properties for your network.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click Next to continue with wizard. </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find my PCs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>I am not part of a network.  Run in stand-alone mode.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>I am part of a network.  Search for all networked PCs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How do you want to search for the PCs on your network?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Active Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Browse Active Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network Neighbourhood</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Range of IP addresses to scan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>From</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install the Greenlatch Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch server status:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install the Greenlatch Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restart</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Client status:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Configure Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Set your preferred method for installing the Greenlatch client.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install automatically</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Manual install</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port to communicate with the client.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking for Network connectivity...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To communicate your schemes to each PC, the Greenlatch server needs to be installed on your server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sample scheme could not be saved.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to close the wizard?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You do not appear to have administrative rights on this PC.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue anyway?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There was a problem saving the local client port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Greenlatch Server installed OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred starting the Greenlatch server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please check you have rights to start services on this PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Greenlatch server has already been installed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred installing the Greenlatch server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You need to be logged in as an administrator.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred stopping the Greenlatch server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please check you have rights to stop services on this PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred uninstalling the Greenlatch server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Client installed OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred starting the client.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The client has already been installed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred installing the client.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You need to be logged in as a local administrator.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please check you have rights to start and stop services on this PC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred stopping the Greenlatch client.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred uninstalling the Greenlatch client.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Client restarted OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred stopping the client.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
