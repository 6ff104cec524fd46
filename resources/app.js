'use strict';

// Draws one column's posts. Called by the native side with a PacoteFeed:
// {id_coluna, username, tweets, append}. A card's text is HTML made by the
// native side (escaped post text plus the quote block); every other field is
// plain text.
function renderizarFeedPerfil(pacote) {
  const deck = document.getElementById('deck');
  const chave = String(typeof pacote.id_coluna === 'string' ? pacote.id_coluna : JSON.stringify(pacote.id_coluna));
  let coluna = Array.from(deck.children).find((c) => c.dataset.coluna === chave);
  if (!coluna) {
    coluna = document.createElement('section');
    coluna.className = 'coluna';
    coluna.dataset.coluna = chave;
    const titulo = document.createElement('h2');
    titulo.textContent = String(pacote.username);
    const lista = document.createElement('div');
    lista.className = 'lista';
    coluna.append(titulo, lista);
    deck.append(coluna);
  }
  const lista = coluna.querySelector('.lista');
  if (!pacote.append) lista.replaceChildren();
  for (const tweet of pacote.tweets || []) lista.append(cartao(tweet));
}

function cartao(tweet) {
  const artigo = document.createElement('article');
  artigo.className = 'cartao';
  const cabeca = document.createElement('div');
  cabeca.className = 'cabeca';
  const avatar = document.createElement('img');
  avatar.className = 'avatar';
  avatar.alt = '';
  avatar.src = tweet.avatar;
  const nome = document.createElement('span');
  nome.className = 'nome';
  nome.textContent = tweet.name;
  const handle = document.createElement('span');
  handle.className = 'handle';
  handle.textContent = tweet.handle + ' \u00b7 ' + tweet.time;
  cabeca.append(avatar, nome, handle);
  const texto = document.createElement('div');
  texto.className = 'texto';
  texto.innerHTML = tweet.text;
  artigo.append(cabeca, texto);
  if (tweet.midia_url) {
    const midia = document.createElement('img');
    midia.className = 'midia';
    midia.alt = '';
    midia.src = tweet.midia_url;
    artigo.append(midia);
  }
  const rodape = document.createElement('a');
  rodape.className = 'rodape';
  rodape.href = tweet.link_post;
  rodape.textContent = '\u21a9 ' + tweet.replies + '   \u21bb ' + tweet.rts + '   \u2665 ' + tweet.likes;
  artigo.append(rodape);
  return artigo;
}

document.addEventListener('DOMContentLoaded', () => {
  const estado = document.getElementById('estado');
  window.Api.iniciar_base_dados().then(
    (resposta) => {
      estado.textContent = 'Motor ligado: iniciar_base_dados \u2192 ' + JSON.stringify(resposta);
      estado.classList.add('ok');
    },
    (erro) => {
      estado.textContent = 'O motor falhou: ' + erro.message;
      estado.classList.add('falha');
    });
});
