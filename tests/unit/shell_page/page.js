// The shell tests' own page: it asks the native side one thing and shows the answer.
const said = document.getElementById('said');
invoke('echo', { text: 'hello' }).then((answer) => { said.textContent = JSON.stringify(answer); });
